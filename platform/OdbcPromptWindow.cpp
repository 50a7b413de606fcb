/*
 * Keeps a window record on the heap and hands out its address as an integer.
 */
#include "platform/OdbcPromptWindow.h"

#include <odbcinst.h>

namespace platform {

struct OdbcPromptWindow::Record {
    ODBCINSTWND window{};
};

OdbcPromptWindow::OdbcPromptWindow(std::uintptr_t nativeWindow)
    : m_record(std::make_unique<Record>()) {
    m_record->window.szUI[0] = '\0';
    m_record->window.hWnd = reinterpret_cast<HWND>(nativeWindow);
}

// Defaulted here because unique_ptr needs the complete Record to delete it.
OdbcPromptWindow::~OdbcPromptWindow() = default;

std::uintptr_t OdbcPromptWindow::handle() const {
    return reinterpret_cast<std::uintptr_t>(&m_record->window);
}

} // namespace platform
