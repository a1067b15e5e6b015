#pragma once

#include "pastretrieval.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <vector>

// The rows of the window's list: the rows a tally adds, or a retrieval's list, whose day rows are made only when
// the list shows them.
class ListRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListRows(QStringList headers, QObject* parent = nullptr);

    void clear();
    void add(const QStringList& cells);
    // Shows a retrieval's rows after those already listed.
    void addRetrieval(const RetrievalRows& rows);
    // Shows `cells` in place of the rows added for the day whose date text is `date`.
    void updateDay(const QString& date, const QStringList& cells);
    // The texts of a row.
    QStringList row(int index) const;
    // The retrieval's rows the list shows (none when it shows no retrieval).
    const RetrievalRows& retrieval() const { return m_retrieval; }
    // Whether any row holds counts: a tally's row, or a retrieval's stored day.
    bool holdsCounts() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    std::vector<QStringList> m_added;
    RetrievalRows m_retrieval;
};
