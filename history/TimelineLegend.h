// TimelineLegend: one line under the timeline that shows each of its marks
// beside what it means (on, off, unknown, no link, pulse, burst, link event,
// selected change, cursors), drawn with the timeline's own colours so that it
// matches it in light and dark colour schemes. Used by the history window.
#pragma once

#include <QWidget>

namespace kv17 {

class TimelineLegend final : public QWidget
{
    Q_OBJECT

  public:
    explicit TimelineLegend(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kv17
