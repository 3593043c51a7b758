#include "HistoryWindow.h"

#include "ChangeHistory.h"
#include "HistoryExport.h"
#include "HistoryModel.h"
#include "Timeline.h"

#include <InputNames.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace kv17 {

HistoryWindow::HistoryWindow(const ChangeHistory &history, const InputNames *names, QWidget *parent)
    : QWidget(parent, Qt::Window), m_history(history), m_names(names)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("KV17 History"));
    m_askPath = [](QWidget *owner) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Export the history"), QString(),
                                            QStringLiteral("CSV (*.csv);;VCD (*.vcd)"));
    };
    build();
    resize(1000, 860);
}

void HistoryWindow::build()
{
    m_model = new HistoryModel(m_history, m_names, this);
    m_timeline = new Timeline(m_history, m_names);

    m_filter = new QLineEdit;
    m_filter->setObjectName(QStringLiteral("filter"));
    m_filter->setPlaceholderText(QStringLiteral("all, or e.g. 1-8, 12"));
    m_filter->setAccessibleName(QStringLiteral("Show inputs"));
    m_filter->setAccessibleDescription(
        QStringLiteral("The inputs shown in the timeline and the list: all, or numbers and ranges "
                       "such as 1-8, 12"));
    auto *filterLabel = new QLabel(QStringLiteral("&Show inputs:"));
    filterLabel->setBuddy(m_filter);
    m_follow = new QCheckBox(QStringLiteral("&Follow"));
    m_follow->setObjectName(QStringLiteral("follow"));
    m_follow->setChecked(true);
    m_follow->setToolTip(QStringLiteral("Keep the newest change at the right edge and the bottom"));
    m_showAll = new QPushButton(QStringLiteral("Show &all"));
    m_showAll->setToolTip(QStringLiteral("Zoom out to everything the history holds (Home)"));
    m_export = new QPushButton(QStringLiteral("&Export…"));
    m_export->setObjectName(QStringLiteral("export"));
    m_export->setToolTip(QStringLiteral("Save what the history holds as CSV or VCD"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(filterLabel);
    controls->addWidget(m_filter, 1);
    controls->addWidget(m_follow);
    controls->addWidget(m_showAll);
    controls->addWidget(m_export);

    m_dropped = new QLabel;
    m_dropped->setObjectName(QStringLiteral("dropped"));
    m_dropped->setWordWrap(true);
    m_dropped->hide();
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));

    auto *timelineArea = new QScrollArea;
    timelineArea->setWidget(m_timeline);
    timelineArea->setWidgetResizable(true);
    timelineArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timelineArea->setFocusPolicy(Qt::NoFocus);

    m_list = new QTableView;
    m_list->setObjectName(QStringLiteral("changeList"));
    m_list->setAccessibleName(QStringLiteral("Change list"));
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->setAlternatingRowColors(true);
    m_list->verticalHeader()->hide();
    // Rows of one height: the view then never measures a million of them.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(
        HistoryModel::Time,
        fontMetrics().horizontalAdvance(QStringLiteral("2026-12-13 10:31:02.512")) + 40);
    m_list->setColumnWidth(HistoryModel::Input, fontMetrics().horizontalAdvance("Input") + 24);
    m_list->setColumnWidth(HistoryModel::Name, fontMetrics().horizontalAdvance(QString(30, 'M')));
    m_list->setColumnWidth(HistoryModel::State,
                           fontMetrics().horizontalAdvance("link connect failed") + 16);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(timelineArea);
    splitter->addWidget(m_list);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_dropped);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);

    setTabOrder(m_filter, m_follow);
    setTabOrder(m_follow, m_showAll);
    setTabOrder(m_showAll, m_export);
    setTabOrder(m_export, m_timeline);
    setTabOrder(m_timeline, m_list);

    connect(m_filter, &QLineEdit::textChanged, this, &HistoryWindow::setFilterText);
    connect(m_follow, &QCheckBox::toggled, m_timeline, &Timeline::setFollow);
    connect(m_timeline, &Timeline::followChanged, m_follow, &QCheckBox::setChecked);
    connect(m_follow, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_list->scrollToBottom();
    });
    connect(m_showAll, &QPushButton::clicked, this, [this] {
        m_timeline->setFollow(false);
        m_timeline->showAll();
    });
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::askAndExport);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HistoryWindow::rowSelected);

    const auto zoomKeys = [this](const QKeySequence &keys, double factor) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this,
                [this, factor] { m_timeline->zoomBy(factor); });
    };
    zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Plus), 1.25);
    zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Equal), 1.25);
    zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Minus), 1 / 1.25);
    auto *closeKeys = new QShortcut(QKeySequence::Close, this);
    connect(closeKeys, &QShortcut::activated, this, &QWidget::close);

    m_syncTimer = new QTimer(this);
    m_syncTimer->setInterval(kSyncInterval);
    connect(m_syncTimer, &QTimer::timeout, this, &HistoryWindow::sync);
    if (m_names != nullptr)
        connect(m_names, &InputNames::changed, this, [this] { m_list->viewport()->update(); });
    sync();
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    sync();
    if (!m_shownBefore) {
        // Opened for the first time: the newest row in view, and a short
        // history whole on the timeline.
        m_shownBefore = true;
        m_list->scrollToBottom();
        m_timeline->fitWhileFollowing();
    }
    m_syncTimer->start();
    QWidget::showEvent(event);
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    m_syncTimer->stop();
    QWidget::hideEvent(event);
}

void HistoryWindow::sync()
{
    QScrollBar *bar = m_list->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    const int before = m_model->rowCount();
    m_model->sync();
    // The list follows the newest while it is scrolled to the bottom.
    if (m_model->rowCount() != before && atBottom)
        m_list->scrollToBottom();
    m_timeline->historyChanged();
    updateDropped();
    m_status->setText(QStringLiteral("%1 changes and link events held").arg(m_history.size()));
}

void HistoryWindow::updateDropped()
{
    if (m_history.dropped() == 0) {
        m_dropped->hide();
        return;
    }
    m_dropped->setText(
        QStringLiteral("%1 older changes dropped; record to a file to keep everything")
            .arg(m_history.dropped()));
    m_dropped->show();
}

std::optional<uint32_t> HistoryWindow::parseInputs(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return HistoryModel::kAllInputs;
    uint32_t inputs = 0;
    const QStringList parts =
        trimmed.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QStringList ends = part.split('-');
        bool firstOk = false;
        bool lastOk = false;
        const int first = ends.value(0).toInt(&firstOk);
        const int last = ends.size() == 2 ? ends.value(1).toInt(&lastOk) : first;
        if (ends.size() == 1)
            lastOk = firstOk;
        if (ends.size() > 2 || !firstOk || !lastOk || first < 1 || last > kInputCount ||
            first > last)
            return std::nullopt;
        for (int input = first; input <= last; ++input)
            inputs |= 1u << (input - 1);
    }
    return inputs;
}

void HistoryWindow::setFilterText(const QString &text)
{
    if (m_filter->text() != text)
        m_filter->setText(text); // comes back here through textChanged
    const std::optional<uint32_t> inputs = parseInputs(text);
    if (!inputs) {
        m_filter->setToolTip(QStringLiteral("Not understood: use numbers 1 to 30 and ranges such "
                                            "as 1-8, separated by commas"));
        return;
    }
    m_filter->setToolTip(QString());
    m_model->setFilter(*inputs);
    m_timeline->setShownInputs(*inputs);
    if (m_follow->isChecked())
        m_list->scrollToBottom();
}

void HistoryWindow::rowSelected()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    const QVariant time = m_model->data(current.siblingAtColumn(0), HistoryModel::MonotonicRole);
    if (time.isValid())
        m_timeline->centreOn(time.toLongLong());
}

QString HistoryWindow::exportTo(const QString &path)
{
    return QString::fromStdString(exportHistory(m_history, m_names, path.toStdString()));
}

void HistoryWindow::askAndExport()
{
    QString path = m_askPath(this);
    if (path.isEmpty())
        return;
    const QString problem = exportTo(path);
    if (problem.isEmpty()) {
        m_status->setText(
            QStringLiteral("Exported %1 records to %2").arg(m_history.size()).arg(path));
        return;
    }
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("The history was not exported: %1.").arg(problem));
}

} // namespace kv17
