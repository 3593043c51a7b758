/*
 * Builds the history window: a timeline and a change list in a splitter, both over one shared
 * history, with controls for the input filter, following, lane fitting, zooming out to everything
 * and export. While shown, a timer calls sync(), which brings the list model and the timeline up
 * to date with the history and keeps the list at the bottom if it was there. The filter text is
 * parsed after typing pauses or on Return, and a valid filter goes to both the model and the
 * timeline. Selecting a row selects the record on the timeline, and a click on the timeline
 * selects its row.
 */
#include "HistoryWindow.h"

#include "ChangeHistory.h"
#include "HistoryExport.h"
#include "HistoryModel.h"
#include "InputFilter.h"
#include "Timeline.h"
#include "TimelineLegend.h"

#include <InputNames.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QStandardPaths>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
    // The file dialog is held in a member that askAndExport calls, so the path can come from a
    // different function. An empty result means the user cancelled.
    m_askPath = [](QWidget *owner) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Export the history"), 
            // The user's Documents folder to start with, where people look for files.
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                            QStringLiteral("CSV (*.csv);;VCD (*.vcd)"));
    };
    // build() must come before resize so the layout exists when the size is applied.
    build();
    resize(1000, 860);
}

void HistoryWindow::build()
{
    m_model = new HistoryModel(m_history, m_names, this);
    // The model and the timeline read the same history; the timeline gets no parent here and is
    // given to the scroll area below.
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
    m_filterError = new QLabel;
    m_filterError->setObjectName(QStringLiteral("filterError"));
    m_filterError->setAccessibleName(QStringLiteral("Show inputs: not understood"));
    m_filterError->hide();
    // Single-shot: each edit restarts the delay, so the filter is applied only once the delay
    // passes with no further typing.
    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(kFilterDelay);
    m_follow = new QCheckBox(QStringLiteral("&Follow"));
    m_follow->setObjectName(QStringLiteral("follow"));
    m_follow->setChecked(true);
    m_follow->setToolTip(QStringLiteral("Keep the newest change at the right edge and the bottom"));
    m_fitLanes = new QCheckBox(QStringLiteral("F&it lanes"));
    m_fitLanes->setObjectName(QStringLiteral("fitLanes"));
    // The box starts in the timeline's current state, and the two connections below keep them
    // matched both ways. setChecked with an unchanged value emits no toggled, so the pair does not
    // loop.
    m_fitLanes->setChecked(m_timeline->fitsLanes());
    m_fitLanes->setToolTip(QStringLiteral("Fit the link and every input lane to the timeline's "
                                          "height (F in the timeline)"));
    m_showAll = new QPushButton(QStringLiteral("Show &all"));
    m_showAll->setObjectName(QStringLiteral("showAll"));
    m_showAll->setToolTip(QStringLiteral("Zoom out to everything the history holds (Home)"));
    m_export = new QPushButton(QStringLiteral("&Export…"));
    m_export->setObjectName(QStringLiteral("export"));
    m_export->setToolTip(QStringLiteral("Save what the history holds as CSV or VCD"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(filterLabel);
    controls->addWidget(m_filter, 1);
    controls->addWidget(m_filterError, 1);
    controls->addWidget(m_follow);
    controls->addWidget(m_fitLanes);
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
    // Horizontal scrolling is the timeline's own, through its zoom and follow, so the scroll area
    // handles only the vertical direction.
    timelineArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    timelineArea->setFocusPolicy(Qt::NoFocus);
    m_measurement = new QLabel;
    m_measurement->setObjectName(QStringLiteral("measurement"));
    m_measurement->setAccessibleName(QStringLiteral("Measurement"));
    m_measurement->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_measurement->setText(
        QStringLiteral("Shift+drag, or A and B at a selected change, to measure"));
    auto *under = new QVBoxLayout;
    under->setContentsMargins(0, 0, 0, 0);
    under->setSpacing(2);
    under->addWidget(new TimelineLegend);
    under->addWidget(m_measurement);
    auto *timelinePane = new QWidget;
    auto *timelineLayout = new QVBoxLayout(timelinePane);
    timelineLayout->setContentsMargins(0, 0, 0, 0);
    timelineLayout->addWidget(timelineArea, 1);
    timelineLayout->addLayout(under);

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
    // Height is the font's line height plus a small margin, fixed for every row.
    m_list->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_list->horizontalHeader()->setStretchLastSection(true);
    // Column widths come from sample texts in the current font: a full date and time with
    // milliseconds, the header word, 30 wide letters for names, and the longest link state text.
    m_list->setColumnWidth(
        HistoryModel::Time,
        fontMetrics().horizontalAdvance(QStringLiteral("2026-12-13 10:31:02.512")) + 40);
    m_list->setColumnWidth(HistoryModel::Input, fontMetrics().horizontalAdvance("Input") + 24);
    m_list->setColumnWidth(HistoryModel::Name, fontMetrics().horizontalAdvance(QString(30, 'M')));
    m_list->setColumnWidth(HistoryModel::State,
                           fontMetrics().horizontalAdvance("link connect failed") + 16);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(timelinePane);
    splitter->addWidget(m_list);
    // When the window grows, the timeline takes three parts of the extra height and the list one.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    // The link and all thirty lanes in view at the default size.
    splitter->setSizes({620, 180});
    // Neither pane can be dragged down to nothing, so the list and the timeline both stay
    // reachable.
    splitter->setChildrenCollapsible(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_dropped);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);

    setTabOrder(m_filter, m_follow);
    setTabOrder(m_follow, m_fitLanes);
    setTabOrder(m_fitLanes, m_showAll);
    setTabOrder(m_showAll, m_export);
    setTabOrder(m_export, m_timeline);
    setTabOrder(m_timeline, m_list);

    // Applied when typing pauses, so that "31" is never read as "3" on its way.
    connect(m_filter, &QLineEdit::textEdited, m_filterTimer, qOverload<>(&QTimer::start));
    connect(m_filterTimer, &QTimer::timeout, this, &HistoryWindow::applyFilter);
    // Return applies the text at once; applyFilter also stops the pending timer, so the text is
    // not applied twice.
    connect(m_filter, &QLineEdit::returnPressed, this, &HistoryWindow::applyFilter);
    connect(m_fitLanes, &QCheckBox::toggled, m_timeline, &Timeline::setFitLanes);
    connect(m_timeline, &Timeline::fitLanesChanged, m_fitLanes, &QCheckBox::setChecked);
    connect(m_timeline, &Timeline::changeClicked, this, &HistoryWindow::changeClicked);
    connect(m_timeline, &Timeline::measurementChanged, this, [this](const QString &text) {
        m_measurement->setText(text.isEmpty() ? QStringLiteral("No cursors") : text);
    });
    connect(m_follow, &QCheckBox::toggled, m_timeline, &Timeline::setFollow);
    connect(m_timeline, &Timeline::followChanged, m_follow, &QCheckBox::setChecked);
    // Turning follow on brings the list back to its newest row, matching what the timeline does.
    connect(m_follow, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_list->scrollToBottom();
    });
    connect(m_showAll, &QPushButton::clicked, m_timeline, &Timeline::showAll);
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::askAndExport);
    // Keyboard moves count as well as clicks, since the current row changes with both.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HistoryWindow::rowSelected);

    const auto zoomKeys = [this](const QKeySequence &keys, double factor) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this,
                [this, factor] { m_timeline->zoomBy(factor); });
    };
    // Ctrl+= zooms in as well, because on many layouts + shares its key with = and needs Shift.
    zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Plus), 1.25);
    zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Equal), 1.25);
    zoomKeys(QKeySequence(Qt::CTRL | Qt::Key_Minus), 1 / 1.25);
    // Both the platform's close shortcut and Escape close the window; its data lives on in the
    // history.
    auto *closeKeys = new QShortcut(QKeySequence::Close, this);
    connect(closeKeys, &QShortcut::activated, this, &QWidget::close);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    m_syncTimer = new QTimer(this);
    m_syncTimer->setInterval(kSyncInterval);
    connect(m_syncTimer, &QTimer::timeout, this, &HistoryWindow::sync);
    // A renamed input repaints the visible rows, since data() asks InputNames for names on every
    // paint and nothing is cached.
    if (m_names != nullptr)
        connect(m_names, &InputNames::changed, this, [this] { m_list->viewport()->update(); });
    // The first sync fills the model and the status text before the window is ever shown.
    sync();
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    // The window may have been hidden while records arrived, since the timer was stopped, so the
    // model is brought up to date before anything is scrolled.
    sync();
    if (!m_shownBefore) {
        // Opened for the first time: the newest row in view, and on the
        // timeline what happened since monitoring began.
        m_shownBefore = true;
        // Activating the layout gives the list and timeline their real sizes before scrolling to
        // the bottom and fitting the timeline.
        if (layout() != nullptr)
            layout()->activate();
        m_list->scrollToBottom();
        m_timeline->fitFirstOpen();
    }
    // The sync timer runs only while the window is shown; hideEvent stops it.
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
    // Whether the list sat at the bottom is read before the model grows, because growing raises
    // the maximum and would make the check fail.
    const bool atBottom = bar->value() >= bar->maximum();
    const int before = m_model->rowCount();
    m_model->sync();
    // The list follows the newest while it is scrolled to the bottom.
    if (m_model->rowCount() != before && atBottom)
        m_list->scrollToBottom();
    // The timeline is told of changes on every tick, even when the list's row count stayed the
    // same.
    m_timeline->historyChanged();
    updateDropped();
    m_status->setText(QStringLiteral("%1 changes and link events held").arg(m_history.size()));
}

void HistoryWindow::updateDropped()
{
    // A history that has dropped nothing hides the notice.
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
    // Returns the chosen inputs as a mask, or nothing when the text cannot be parsed.
    const InputFilter filter = InputFilter::parse(text);
    if (!filter.valid())
        return std::nullopt;
    return filter.inputs;
}

void HistoryWindow::setFilterText(const QString &text)
{
    // The text is set only when it differs, so the cursor and undo state stay untouched when it is
    // the same.
    if (m_filter->text() != text)
        m_filter->setText(text);
    applyFilter();
}

void HistoryWindow::applyFilter()
{
    // Stopping the timer means a pending delayed apply does not run again after a Return or a
    // direct call.
    m_filterTimer->stop();
    const InputFilter filter = InputFilter::parse(m_filter->text());
    // Invalid text leaves the model and timeline on the previous filter; only the error beside the
    // field and the field's accessible description change.
    if (!filter.valid()) {
        // Said beside the field, in a colour that reads on the scheme's window.
        const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
        m_filterError->setStyleSheet(dark ? QStringLiteral("color: #ff8a8a")
                                          : QStringLiteral("color: #b00020"));
        m_filterError->setText(filter.error + QStringLiteral("; showing the inputs as before."));
        m_filterError->show();
        m_filter->setAccessibleDescription(filter.error);
        return;
    }
    m_filterError->hide();
    m_filterError->clear();
    m_filter->setAccessibleDescription(
        QStringLiteral("The inputs shown in the timeline and the list: all, or numbers and ranges "
                       "such as 1-8, 12"));
    // The model resets only when the mask actually changes, so reapplying the same text costs
    // little.
    m_model->setFilter(filter.inputs);
    m_timeline->setShownInputs(filter.inputs);
    if (m_follow->isChecked())
        m_list->scrollToBottom();
}

void HistoryWindow::rowSelected()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    // The ordinal comes from column 0 of the current row, though every column returns the same
    // ordinal role.
    const QVariant ordinal = m_model->data(current.siblingAtColumn(0), HistoryModel::OrdinalRole);
    if (ordinal.isValid())
        m_timeline->select(ordinal.toULongLong());
}

void HistoryWindow::changeClicked(uint64_t ordinal)
{
    // The clicked record may be newer than the list's last sync, so the model takes in new records
    // before the row is looked up.
    m_model->sync();
    const int row = m_model->rowOf(ordinal);
    // rowOf gives the last row at or before the ordinal. When the record's input is filtered out,
    // that row is another record, so nothing is selected.
    if (row < 0 || m_model->ordinalAt(row) != ordinal)
        return;
    m_list->selectRow(row);
    // The row is centred in the list so the surrounding records stay visible.
    m_list->scrollTo(m_model->index(row, 0), QAbstractItemView::PositionAtCenter);
}

QString HistoryWindow::exportTo(const QString &path)
{
    // An empty string means success; otherwise it holds the reason.
    return QString::fromStdString(exportHistory(m_history, m_names, path.toStdString()));
}

void HistoryWindow::askAndExport()
{
    QString path = m_askPath(this);
    // An empty path means the dialog was cancelled, and nothing is written.
    if (path.isEmpty())
        return;
    const QString problem = exportTo(path);
    if (problem.isEmpty()) {
        // The count shown is the history's size when the export finished.
        m_status->setText(
            QStringLiteral("Exported %1 records to %2").arg(m_history.size()).arg(path));
        return;
    }
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("The history was not exported: %1.").arg(problem));
}

} // namespace kv17
