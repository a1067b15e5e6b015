/*
 * Table model for the window's list. Rows a tally adds are kept as finished texts in m_added, and
 * a retrieval's rows follow them; those are made by RetrievalRows::at() only when a view asks for
 * one. row() maps a list index onto one of the two parts, and data() and headerData() serve the
 * texts and their alignment from it. Each change goes through the model's reset, insert or
 * dataChanged signals so that attached views follow it.
 */
#include "listrows.h"

ListRows::ListRows(QStringList headers, QObject* parent) : QAbstractTableModel(parent), m_headers(std::move(headers))
{
}

void ListRows::clear()
{
    // The reset pair tells views to drop every row at once, so both parts can be emptied without a
    // signal per row.
    beginResetModel();
    m_added.clear();
    m_retrieval = RetrievalRows();
    endResetModel();
}

void ListRows::add(const QStringList& cells)
{
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_added.push_back(cells);
    endInsertRows();
}

void ListRows::addRetrieval(const RetrievalRows& rows)
{
    if (rows.isEmpty())
        return;
    // A list view counts its rows in int: a range longer than that shows its first rows.
    const int at = rowCount();
    // Example: with 3 rows listed and a retrieval of 10 rows, count is 10 and rows 3 to 12 are
    // announced.
    const int count = static_cast<int>(std::min<qsizetype>(rows.size(), std::numeric_limits<int>::max() - at));
    beginInsertRows({}, at, at + count - 1);
    m_retrieval = rows;
    endInsertRows();
}

void ListRows::updateDay(const QString& date, const QStringList& cells) {
    for (std::size_t i = 0; i < m_added.size(); ++i) {
        if (m_added[i].value(0) != date)
            continue;
        m_added[i] = cells;
        const int at = static_cast<int>(i);
        // Every added row whose first cell is the date is replaced; a date that matches no added
        // row changes nothing.
        emit dataChanged(index(at, 0), index(at, columnCount() - 1));
    }
}

QStringList ListRows::row(int index) const
{
    if (index < 0 || index >= rowCount())
        return {};
    const auto added = static_cast<int>(m_added.size());
    // Example: with 2 added rows, index 5 is the retrieval's row 3.
    return index < added ? m_added[static_cast<std::size_t>(index)] : m_retrieval.at(index - added);
}

bool ListRows::holdsCounts() const
{
    // The list's blank first row holds only its text.
    const bool tallied = std::any_of(m_added.cbegin(), m_added.cend(), [](const QStringList& r) { return r.size() > 1; });
    return tallied || m_retrieval.storedDays() > 0;
}

int ListRows::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // The sum is taken in qsizetype so it cannot overflow before it is clamped to int.
    const qsizetype rows = static_cast<qsizetype>(m_added.size()) + m_retrieval.size();
    return static_cast<int>(std::min<qsizetype>(rows, std::numeric_limits<int>::max()));
}

int ListRows::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant ListRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // value() gives an empty string for a column a row has no cell for, so a short row shows
        // blanks there.
        return row(index.row()).value(index.column());
    case Qt::TextAlignmentRole:
        // The row's text on the left, the counts centred.
        return index.column() == 0 ? QVariant() : QVariant(Qt::AlignCenter);
    default:
        return {};
    }
}

QVariant ListRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_headers.at(section);
    if (role == Qt::TextAlignmentRole)
        return section == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
    return {};
}
