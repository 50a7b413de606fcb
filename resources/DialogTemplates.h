#pragma once
// The program's dialog templates: 100 About box, 102 main window, 129 Properties, 131 script
// editor, and the ids of their controls. The windows, the templates and the tests name a
// control by these; the numbers are the ones the templates have always had.

#include "platform/DialogTemplate.h"

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_TOLVAR_DIALOG = 102;
inline constexpr int IDD_PROPERTIES = 129;
inline constexpr int IDD_CMDWAITANSWER = 131;

// Main window.
inline constexpr int IDC_LOG = 1000;
inline constexpr int IDC_COUNTDOWN = 1001;
inline constexpr int IDC_INSERTED = 1002;
inline constexpr int IDC_THREADS = 1006;
inline constexpr int IDC_READLINES = 1007;
inline constexpr int IDC_RESTLINES = 1009;
inline constexpr int IDC_RUNTHREAD = 1010;
inline constexpr int IDC_HISTORY = 1015;

// Properties.
inline constexpr int IDC_CONNECT = 3;
inline constexpr int IDC_TEST_ROUTER = 4;
inline constexpr int IDC_CONNECT_STRING = 1007;
inline constexpr int IDC_ROUTER_IP = 1008;
inline constexpr int IDC_DB_USER = 1009;
inline constexpr int IDC_DB_USER_PASSWORD = 1010;
inline constexpr int IDC_ROUTER_PASSWORD = 1011;
inline constexpr int IDC_ROUTER_SECRET = 1012;
inline constexpr int IDC_ROUTER_ANSWER = 1014;
inline constexpr int IDC_ASK_TIME = 1022;
inline constexpr int IDC_RESOLVE_DNS = 1023;

// Script editor.
inline constexpr int IDC_RULES = 1020;

// The template `id`; throws std::out_of_range for an id the program does not have.
const platform::DialogTemplate& dialogTemplate(int id);
