#include "IndicatorBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// What assistive technology sees of an indicator: a check box with its label
// and state, not enabled while stale, and without the press and toggle
// actions of an ordinary check box, since the user cannot change it.
class IndicatorAccessible final : public QAccessibleWidget
{
  public:
    explicit IndicatorAccessible(IndicatorBox *box) : QAccessibleWidget(box, QAccessible::CheckBox)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && !box()->accessibleName().isEmpty())
            return box()->accessibleName();
        if (kind == QAccessible::Name)
            return box()->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = box()->isChecked();
        if (!box()->isLive())
            state.disabled = true;
        return state;
    }

  private:
    IndicatorBox *box() const { return static_cast<IndicatorBox *>(widget()); }
};

QAccessibleInterface *indicatorAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("IndicatorBox") && object != nullptr && object->isWidgetType())
        return new IndicatorAccessible(static_cast<IndicatorBox *>(object));
    return nullptr;
}

} // namespace

IndicatorBox::IndicatorBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(indicatorAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void IndicatorBox::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    update();
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void IndicatorBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!m_live) {
        // Drawn as the style draws a disabled check box, focus frame aside.
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    painter.drawControl(QStyle::CE_CheckBox, option);
}
