#pragma once
// Message boxes with an OK button, and the hooks that let tests and headless runs go on without
// anybody pressing OK.

#include "platform/DialogTemplate.h"

#include <QWidget>
#include <optional>
#include <string>

namespace platform::gui {

enum class MessageIcon { None, Question, Error, Information };

using platform::IDOK;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows `text` modally with an OK button; returns IDOK. Texts are single-byte (Latin-1).
int messageBox(QWidget* parent, const std::string& text, const std::string& caption,
               MessageIcon icon);

// Asks `text` modally with Yes (the default) and No; returns IDYES or IDNO. Where nobody can
// answer (headless, or the hooks' non-interactive mode) the answer is No: nothing happens that
// nobody asked for.
int askYesNo(QWidget* parent, const std::string& text, const std::string& caption);

class MessageBox {
public:
    struct Shown {
        std::string text;
        std::string caption;
        MessageIcon icon = MessageIcon::None;
    };

    // The next box returns `answer` at once, without a modal loop (one box only).
    static void setNextAnswer(int answer);
    // Every box returns IDOK at once, until switched off.
    static void setNonInteractive(bool on);
    static bool nonInteractive();

    // The last box asked for (shown or answered by a hook), and how many since clearShown.
    static std::optional<Shown> lastShown();
    static std::string lastText();
    static std::string lastCaption();
    static MessageIcon lastIcon();
    static int shownCount();
    static void clearShown();

private:
    friend int messageBox(QWidget*, const std::string&, const std::string&, MessageIcon);
    friend int askYesNo(QWidget*, const std::string&, const std::string&);
    static void record(Shown shown);
    static std::optional<int> takeNextAnswer();
};

} // namespace platform::gui
