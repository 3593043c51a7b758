// HistoryWindow: "KV17 History", the window of the history front end. Above,
// the timeline with its legend and measurement; below, the change list; above
// both, the filter of inputs (in both views) with what it cannot read beside
// it, Follow, Fit lanes, Show all and Export…, and a line that says when older
// changes were dropped. A click on the timeline selects the change's row, a
// row selected marks its change on the timeline; Escape closes the window. It takes in the
// history's new records every kSyncInterval rather than at each change, so that a flood of reports
// costs it a few updates a second. Opened by HistoryKeeper.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace kv17 {

class ChangeHistory;
class HistoryModel;
class InputNames;
class Timeline;

class HistoryWindow final : public QWidget
{
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kSyncInterval{100};

    // Asks where to export to; an empty text for cancel.
    using PathQuestion = std::function<QString(QWidget *parent)>;

    HistoryWindow(const ChangeHistory &history, const InputNames *names, QWidget *parent = nullptr);

    Timeline &timeline() { return *m_timeline; }
    QTableView &changeList() { return *m_list; }
    HistoryModel &model() { return *m_model; }

    // Takes in what the history gained since the last call; the timer calls it.
    void sync();

    // The inputs to show, as typed: "all", or numbers and ranges ("1-8, 12").
    // Applied at once; text typed in the field is applied when typing pauses
    // (kFilterDelay) or on Enter. A text that cannot be read is said so
    // beside the field, and the inputs shown stay as they were.
    void setFilterText(const QString &text);
    static constexpr std::chrono::milliseconds kFilterDelay{400};
    // Bit n for input n; nothing for a text that is not understood.
    static std::optional<uint32_t> parseInputs(const QString &text);

    // Writes what the history holds to path (its extension says the kind);
    // returns an empty text on success, else the reason.
    QString exportTo(const QString &path);
    void setPathQuestion(PathQuestion question) { m_askPath = std::move(question); }

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void build();
    void askAndExport();
    void rowSelected();
    void changeClicked(uint64_t ordinal);
    void applyFilter();
    void updateDropped();

    const ChangeHistory &m_history;
    const InputNames *m_names;
    HistoryModel *m_model = nullptr;
    Timeline *m_timeline = nullptr;
    QTableView *m_list = nullptr;
    QLineEdit *m_filter = nullptr;
    QLabel *m_filterError = nullptr;
    QTimer *m_filterTimer = nullptr;
    QCheckBox *m_follow = nullptr;
    QCheckBox *m_fitLanes = nullptr;
    QLabel *m_measurement = nullptr;
    QPushButton *m_showAll = nullptr;
    QPushButton *m_export = nullptr;
    QLabel *m_dropped = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_syncTimer = nullptr;
    PathQuestion m_askPath;
    bool m_shownBefore = false;
};

} // namespace kv17
