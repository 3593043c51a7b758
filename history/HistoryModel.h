// HistoryModel: the change list of the history window, a table over the
// ChangeHistory with the columns Time, Input, Name, State and Source, one row
// for each change and each link event in the order they happened, newest at
// the bottom. It shows only the inputs of its filter (link events always).
// The model does not follow each append: sync() takes in what was added and
// dropped since the last call in one insertion and one removal, so that a
// flood of reports costs the view a few updates a second.
#pragma once

#include "ChangeHistory.h"

#include <QAbstractTableModel>

#include <vector>

namespace kv17 {

class InputNames;

class HistoryModel final : public QAbstractTableModel
{
    Q_OBJECT

  public:
    enum Column { Time, Input, Name, State, Source, ColumnCount };
    // The record's ordinal in the history, and its monotonic time (ns).
    static constexpr int OrdinalRole = Qt::UserRole;
    static constexpr int MonotonicRole = Qt::UserRole + 1;
    static constexpr uint32_t kAllInputs = (1u << 30) - 1;

    HistoryModel(const ChangeHistory &history, const InputNames *names, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes in what the history gained and lost since the last call.
    void sync();

    // The inputs shown, bit n for input n; link events are always shown.
    void setFilter(uint32_t inputs);
    uint32_t filter() const { return m_filter; }

    uint64_t ordinalAt(int row) const;
    // The row of the last record at or before ordinal, -1 for none.
    int rowOf(uint64_t ordinal) const;

  private:
    bool shows(const HistoryRecord &record) const
    {
        return record.isLink() || (m_filter >> record.input & 1u) != 0;
    }
    bool filtered() const { return m_filter != kAllInputs; }
    void rebuild();

    const ChangeHistory &m_history;
    const InputNames *m_names;
    uint32_t m_filter = kAllInputs;
    // The ordinals taken in: [m_first, m_end).
    uint64_t m_first = 0;
    uint64_t m_end = 0;
    // With a filter, the ordinals of the rows; without one, row r is m_first + r.
    std::vector<uint64_t> m_rows;
    size_t m_rowsStart = 0; // rows before this index are gone
};

} // namespace kv17
