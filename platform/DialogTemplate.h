#pragma once
// A dialog described as data: caption, size and controls in dialog units, as the windows of this
// program are laid out. Turned into widgets by platform/gui/TemplateDialog.

#include <functional>
#include <string>
#include <vector>

class QPixmap;

namespace platform {

enum class ControlKind { ListBox, Static, GroupBox, PushButton, CheckBox, Edit, Icon };

// Style bits; only the ones the program's windows use.
enum ControlStyle : unsigned {
    StyleNone = 0,
    StyleTabStop = 1u << 0,
    StyleSunken = 1u << 1,     // static text with a sunken edge
    StyleRightAlign = 1u << 2, // static text
    StyleDefault = 1u << 3,    // the default push button
    StyleMultiline = 1u << 4,  // edit
    StylePassword = 1u << 5,   // edit: characters masked
    StyleNumber = 1u << 6,     // edit: digits only
    StyleReadOnly = 1u << 7,   // edit
    StyleHidden = 1u << 8,     // not visible at start
    StyleVScroll = 1u << 9,
    StyleHScroll = 1u << 10,
    StyleAutoHScroll = 1u << 11, // edit scrolls horizontally
    StyleAutoVScroll = 1u << 12, // edit scrolls vertically
    StyleWantReturn = 1u << 13,  // multi-line edit: Enter inserts a line break
    StyleBorder = 1u << 14,
    StyleUseTabStops = 1u << 15, // list box expands tabs
    StyleNoSort = 1u << 16,      // list box keeps insertion order
    StyleAutoCheck = 1u << 17,   // check box toggles itself
};

// The buttons every dialog knows: OK (also Enter) and Cancel (also Escape and the close box).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

struct ControlTemplate {
    int id; // -1 for controls without an id
    ControlKind kind;
    std::string text;
    int x, y, cx, cy; // dialog units
    unsigned style = StyleNone;
    // A label or group box: the id of the control it names, which a screen reader then reads
    // by this text (a field's label, a counter's group); -1 for none.
    int names = -1;
};

struct DialogTemplate {
    int id;
    std::string caption;
    int cx, cy; // dialog units
    std::string fontName;
    int fontPoints;
    std::vector<ControlTemplate> controls; // in tab order
    bool minimizeBox = false;
    bool maximizeBox = false;
    // The picture of an Icon control's resource id at a size in pixels: the templates come with
    // the program's icons, which the layer that draws them does not know.
    std::function<QPixmap(int id, int size)> icons = {};
};

} // namespace platform
