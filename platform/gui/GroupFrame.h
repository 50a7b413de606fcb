#pragma once
// A group box drawn as the dialog templates expect it: an etched frame whose top line runs through
// the middle of the caption. Styles that put the frame below the caption take a line's height of
// room that the templates give to the controls inside, which then touch the frame.

#include <QGroupBox>

namespace platform::gui {

// No Q_OBJECT: it adds no signals or properties, and stays a QGroupBox to whoever asks its class.
class GroupFrame : public QGroupBox {
public:
    explicit GroupFrame(const QString& title, QWidget* parent);

    // The frame's line, in the group box's own coordinates.
    QRect lineRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRect captionRect() const;
};

} // namespace platform::gui
