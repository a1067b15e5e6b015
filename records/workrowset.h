#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <map>
#include <vector>

class WorkConnection;

namespace CursorType {
constexpr int Keyset = 1;
}
namespace LockType {
constexpr int ReadOnly = 1;
constexpr int Optimistic = 3;
} // namespace LockType

// The rows a statement selected from one table, positioned on the first, with the few operations the programs
// use: read or write a column of the current row by position or name, add a row, store it with Update.
// Update stores only the columns written, so two programs that write different columns of one row never undo
// each other. Failures throw WorkError with the numbers the windows tell apart.
class WorkRowSet {
public:
    WorkRowSet() = default;
    WorkRowSet(const WorkRowSet&) = delete;
    WorkRowSet& operator=(const WorkRowSet&) = delete;

    // Runs `statement` ("SELECT * FROM [table] ...") with `parameters` bound to its "?" marks in order. Opening
    // takes no lock beyond the read itself: a look-up that must stay true until a change is stored runs inside
    // a WorkTransaction on the connection.
    void Open(const QString& statement, WorkConnection& connection, int cursorType, int lockType,
              const QVariantList& parameters = {});
    bool isOpen() const { return m_connection != nullptr; }
    bool Eof() const;
    // Moves to the next row.
    void MoveNext();

    // Starts a new row; columns not written before Update take their default.
    void AddNew();

    QVariant value(int position) const;
    QVariant value(const QString& name) const;
    // A column as a number or a text; an empty (Null) value fails with ErrorNumber::NullValue.
    std::int32_t intValue(int position) const;
    std::int32_t intValue(const QString& name) const;
    QString textValue(int position) const;
    QString textValue(const QString& name) const;

    void setValue(int position, const QVariant& value);
    void setValue(const QString& name, const QVariant& value);

    // Stores the new or changed row: in the connection's transaction when one is open, else on its own.
    void Update();
    void Close();

    int fieldCount() const { return static_cast<int>(m_columns.size()); }
    const QStringList& fieldNames() const { return m_columns; }

private:
    int positionOf(const QString& name) const;
    void checkPosition(int position) const;
    const std::vector<QVariant>& currentRow() const;

    WorkConnection* m_connection = nullptr;
    int m_lockType = LockType::ReadOnly;
    QString m_table;
    QStringList m_columns;
    std::vector<std::int64_t> m_rowIds;
    std::vector<std::vector<QVariant>> m_rows;
    std::size_t m_current = 0;
    bool m_adding = false;
    std::vector<QVariant> m_newRow;
    std::map<int, QVariant> m_edits;
};
