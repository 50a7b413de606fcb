#pragma once
// The program's dialog templates: 100 About box, 102 main window, 129 Properties, 131 script
// editor.

#include "platform/DialogTemplate.h"

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_TOLVAR_DIALOG = 102;
inline constexpr int IDD_PROPERTIES = 129;
inline constexpr int IDD_CMDWAITANSWER = 131;

// The template `id`; throws std::out_of_range for an id the program does not have.
const platform::DialogTemplate& dialogTemplate(int id);
