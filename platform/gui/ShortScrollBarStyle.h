#pragma once
// The style of a scroll bar that may be short: where its two arrows leave less room than the
// style's least slider, the slider would fill the whole groove and could not move, leaving a
// bar of two arrows only. Such a bar gets a slider that fits its groove; every other bar, and
// everything else, is drawn as the application's style draws it.

#include <QProxyStyle>

namespace platform::gui {

class ShortScrollBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    // The style follows the application's; `parent` owns it (the scroll bar's owner, which
    // outlives the bar).
    explicit ShortScrollBarStyle(QObject* parent);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

} // namespace platform::gui
