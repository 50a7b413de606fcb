#include "platform/gui/MessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace platform::gui {

namespace {

struct State {
    std::optional<int> nextAnswer;
    bool nonInteractive = false;
    std::optional<MessageBox::Shown> last;
    int count = 0;
};

State& state() {
    static State s;
    return s;
}

QString fromLatin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

QMessageBox::Icon qtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Platforms without a screen: a box there would wait for ever.
bool headless() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

} // namespace

void MessageBox::setNextAnswer(int answer) {
    state().nextAnswer = answer;
}
void MessageBox::setNonInteractive(bool on) {
    state().nonInteractive = on;
}
bool MessageBox::nonInteractive() {
    return state().nonInteractive;
}
std::optional<MessageBox::Shown> MessageBox::lastShown() {
    return state().last;
}
std::string MessageBox::lastText() {
    return state().last ? state().last->text : std::string();
}
std::string MessageBox::lastCaption() {
    return state().last ? state().last->caption : std::string();
}
MessageIcon MessageBox::lastIcon() {
    return state().last ? state().last->icon : MessageIcon::None;
}
int MessageBox::shownCount() {
    return state().count;
}
void MessageBox::clearShown() {
    state().last.reset();
    state().count = 0;
}

void MessageBox::record(Shown shown) {
    state().last = std::move(shown);
    state().count += 1;
}

std::optional<int> MessageBox::takeNextAnswer() {
    std::optional<int> answer = state().nextAnswer;
    state().nextAnswer.reset();
    return answer;
}

int messageBox(QWidget* parent, const std::string& text, const std::string& caption,
               MessageIcon icon) {
    MessageBox::record({text, caption, icon});
    if (const std::optional<int> answer = MessageBox::takeNextAnswer())
        return *answer;
    if (MessageBox::nonInteractive())
        return IDOK;
    if (headless()) {
        // Run as a service there is nobody to press OK: the text goes to the journal and the
        // program carries on as if it had been confirmed.
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return IDOK;
    }
    // Also where a desktop keeps a program's errors: a message at start may come and go unseen.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    QMessageBox box(qtIcon(icon), fromLatin1(caption), fromLatin1(text), QMessageBox::Ok, parent);
    box.exec();
    return IDOK;
}

int askYesNo(QWidget* parent, const std::string& text, const std::string& caption) {
    MessageBox::record({text, caption, MessageIcon::Question});
    if (const std::optional<int> answer = MessageBox::takeNextAnswer())
        return *answer;
    if (MessageBox::nonInteractive() || headless())
        return IDNO;
    QMessageBox box(QMessageBox::Question, fromLatin1(caption), fromLatin1(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
}

} // namespace platform::gui
