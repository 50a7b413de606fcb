#pragma once
// One field of the Properties dialog: its control, the setting it shows and stores, its kind, and
// the member of the dialog that holds its value. The dialog's table of them (PROPERTY_FIELDS in
// CPropertyDlg.h) is all the dialog knows of its fields.

#include "app/Settings.h"

#include <cstdint>
#include <string>

class CPropertyDlg;

struct PropertyField {
    enum class Kind { Text, Flag, Number };
    // Whether an edit of the field moves every text field into its member (Test Router reads
    // the members as they stand).
    enum class OnEdit { Nothing, MoveFields };

    Kind kind;
    int id;
    OnEdit onEdit;
    // Text: an edit field, exchanged with its member. `name` is its label, for what OK says.
    const settings::TextKey* textKey = nullptr;
    std::string CPropertyDlg::*text = nullptr;
    const char* name = nullptr;
    // Flag: a check box.
    const settings::FlagKey* flagKey = nullptr;
    bool CPropertyDlg::*flag = nullptr;
    // Number: an edit field read as atoi does, shown and stored within the key's limits.
    const settings::IntKey* numberKey = nullptr;
    std::int32_t CPropertyDlg::*number = nullptr;
};

constexpr PropertyField textField(int id, const settings::TextKey& key,
                                  std::string CPropertyDlg::*member, const char* name,
                                  PropertyField::OnEdit onEdit = PropertyField::OnEdit::Nothing) {
    return {.kind = PropertyField::Kind::Text,
            .id = id,
            .onEdit = onEdit,
            .textKey = &key,
            .text = member,
            .name = name};
}

constexpr PropertyField flagField(int id, const settings::FlagKey& key,
                                  bool CPropertyDlg::*member) {
    return {.kind = PropertyField::Kind::Flag,
            .id = id,
            .onEdit = PropertyField::OnEdit::Nothing,
            .flagKey = &key,
            .flag = member};
}

constexpr PropertyField numberField(int id, const settings::IntKey& key,
                                    std::int32_t CPropertyDlg::*member,
                                    PropertyField::OnEdit onEdit = PropertyField::OnEdit::Nothing) {
    return {.kind = PropertyField::Kind::Number,
            .id = id,
            .onEdit = onEdit,
            .numberKey = &key,
            .number = member};
}
