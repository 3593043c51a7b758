/*
 * Presents a change history as a flat table, one row per record, newest last. The model caches the
 * span of ordinals it has taken in, [m_first, m_end). Without a filter, row r is simply m_first +
 * r. With a filter, m_rows lists the shown ordinals in ascending order, and a moving start index
 * marks the rows already removed. sync() compares that span with the history's current span: it
 * removes leading rows whose records were dropped, then appends rows for new records, each as one
 * Qt notification. data() reads records straight from the history by ordinal.
 */
#include "HistoryModel.h"

#include "TimeText.h"
#include "TraceFormat.h"

#include <InputNames.h>

#include <QFont>

#include <algorithm>

namespace kv17 {

HistoryModel::HistoryModel(const ChangeHistory &history, const InputNames *names, QObject *parent)
    : QAbstractTableModel(parent), m_history(history), m_names(names)
{
    rebuild();
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Filtered, the row count is the live part of m_rows; unfiltered, it is the width of the span
    // taken in.
    if (filtered())
        return static_cast<int>(m_rows.size() - m_rowsStart);
    return static_cast<int>(m_end - m_first);
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

uint64_t HistoryModel::ordinalAt(int row) const
{
    if (filtered())
        return m_rows[m_rowsStart + static_cast<size_t>(row)];
    return m_first + static_cast<uint64_t>(row);
}

int HistoryModel::rowOf(uint64_t ordinal) const
{
    if (!filtered()) {
        // Unfiltered example: m_first 10 and m_end 15 give ordinal 12 row 2. Ordinal 20 is clamped
        // to 14, giving row 4, the last row. Ordinal 9 gives -1.
        if (ordinal < m_first || m_end == m_first)
            return -1;
        return static_cast<int>(std::min(ordinal, m_end - 1) - m_first);
    }
    const auto begin = m_rows.begin() + static_cast<std::ptrdiff_t>(m_rowsStart);
    // upper_bound finds the first row after ordinal, so the row before it is the last at or before
    // ordinal. With rows 3, 7 and 9, ordinal 8 gives row 1 (ordinal 7), and ordinal 2 gives -1.
    const auto after = std::upper_bound(begin, m_rows.end(), ordinal);
    return static_cast<int>(after - begin) - 1;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const uint64_t ordinal = ordinalAt(index.row());
    // The history may have dropped this record since the last sync, so the ordinal is checked
    // against the history's current span before at() is called.
    if (ordinal < m_history.firstOrdinal() || ordinal >= m_history.endOrdinal())
        return {};
    const HistoryRecord &record = m_history.at(ordinal);
    if (role == OrdinalRole)
        return QVariant::fromValue<qulonglong>(ordinal);
    if (role == MonotonicRole)
        return QVariant::fromValue<qlonglong>(record.monotonicNs);
    if (role == Qt::FontRole && record.isLink()) {
        QFont font;
        font.setBold(true);
        return font;
    }
    // The text roles all share the same text per column; other roles get nothing.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return {};

    switch (index.column()) {
    case Time: {
        LocalTimeText local;
        return QString::fromStdString(local.text(record.wallMs));
    }
    case Input:
        return record.isLink() ? QVariant() : QVariant(record.input + 1);
    case Name:
        if (record.isLink()) {
            const LinkDetails &details = m_history.linkDetails(ordinal);
            QString text = QString::fromStdString(portName(record.port));
            if (!details.device.empty())
                text += " on " + QString::fromStdString(details.device);
            if (!details.reason.empty())
                text += ": " + QString::fromStdString(details.reason);
            return text;
        }
        return m_names != nullptr ? m_names->name(record.port, record.input) : QString();
    case State:
        if (record.isLink())
            return QStringLiteral("link %1").arg(QLatin1String(linkEventName(record.linkKind())));
        return record.value != 0 ? QStringLiteral("on") : QStringLiteral("off");
    case Source:
        if (record.isLink())
            return QStringLiteral("link");
        return record.changeSource() == ChangeSource::FullRead ? QStringLiteral("full read")
                                                               : QStringLiteral("report");
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time:
        return QStringLiteral("Time");
    case Input:
        return QStringLiteral("Input");
    case Name:
        return QStringLiteral("Name");
    case State:
        return QStringLiteral("State");
    case Source:
        return QStringLiteral("Source");
    default:
        return {};
    }
}

void HistoryModel::setFilter(uint32_t inputs)
{
    // Bits above input 29 are cleared, so a mask with every input bit set equals kAllInputs and
    // counts as unfiltered.
    inputs &= kAllInputs;
    if (inputs == m_filter)
        return;
    beginResetModel();
    m_filter = inputs;
    rebuild();
    endResetModel();
}

void HistoryModel::rebuild()
{
    m_first = m_history.firstOrdinal();
    m_end = m_history.endOrdinal();
    m_rows.clear();
    m_rowsStart = 0;
    // Unfiltered, rows map directly onto ordinals, so m_rows stays empty.
    if (!filtered())
        return;
    for (uint64_t ordinal = m_first; ordinal < m_end; ++ordinal)
        if (shows(m_history.at(ordinal)))
            m_rows.push_back(ordinal);
}

void HistoryModel::sync()
{
    const uint64_t first = m_history.firstOrdinal();
    const uint64_t end = m_history.endOrdinal();
    if (first == m_first && end == m_end)
        return;

    // Rows whose records were dropped go first, all at once.
    if (first > m_first) {
        int gone = 0;
        if (filtered()) {
            const auto begin = m_rows.begin() + static_cast<std::ptrdiff_t>(m_rowsStart);
            // lower_bound counts the rows whose ordinals fall below the history's new first
            // ordinal, that is, the rows that are gone.
            gone = static_cast<int>(std::lower_bound(begin, m_rows.end(), first) - begin);
        } else {
            // The count is clamped to m_end, because the history may have dropped records that
            // were never taken in. Example: m_first 0, m_end 50 and first 80 remove 50 rows.
            gone = static_cast<int>(std::min(first, m_end) - m_first);
        }
        if (gone > 0) {
            beginRemoveRows({}, 0, gone - 1);
            m_rowsStart += filtered() ? static_cast<size_t>(gone) : 0;
            // m_first must change before endRemoveRows, so that views asking for rowCount during
            // the notification already see the smaller table.
            m_first = first;
            endRemoveRows();
        }
        m_first = first;
        // If the drop passed m_end, insertion below starts at the history's first ordinal, and no
        // dropped ordinal is ever inserted.
        m_end = std::max(m_end, first);
        // Keep the row table from growing without end.
        if (m_rowsStart > 4096 && m_rowsStart * 2 > m_rows.size()) {
            m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(m_rowsStart));
            m_rowsStart = 0;
        }
    }

    if (end > m_end) {
        if (!filtered()) {
            // Unfiltered, the new rows are the ordinals m_end to end, appended after the current
            // last row.
            const int rows = rowCount();
            beginInsertRows({}, rows, rows + static_cast<int>(end - m_end) - 1);
            m_end = end;
            endInsertRows();
            return;
        }
        std::vector<uint64_t> added;
        // Only new records that pass the filter become rows. m_end moves forward even when none
        // passes, so they are not examined again.
        for (uint64_t ordinal = m_end; ordinal < end; ++ordinal)
            if (shows(m_history.at(ordinal)))
                added.push_back(ordinal);
        m_end = end;
        if (added.empty())
            return;
        const int rows = rowCount();
        beginInsertRows({}, rows, rows + static_cast<int>(added.size()) - 1);
        m_rows.insert(m_rows.end(), added.begin(), added.end());
        endInsertRows();
    }
}

} // namespace kv17
