/*
 * Shows the stored print history in a five-column read-only table. The window holds a table view
 * over a private model that owns a copy of the rows. Event_Open reads the rows from the
 * application's database and swaps them into the model in one reset. When there is no database or
 * the read fails, the rows already shown stay in place.
 */
#include "ui/PrintHistoryWindow.h"

#include "core/App.h"
#include "core/PrintHistory.h"
#include "ui/SingleInstance.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

namespace {

const QStringList kHeadings = {QStringLiteral("Reference"), QStringLiteral("Coupon ID"),
                               QStringLiteral("Type"), QStringLiteral("Date & Time"),
                               QStringLiteral("Status")};

class HistoryModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A full reset makes the view drop every cached row and column count before the new rows
    // arrive.
    void setRows(QVector<PrintHistory::Row> rows)
    {
        beginResetModel();
        history = std::move(rows);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent) const override
    {
        // A valid parent would mean a child level; returning 0 keeps the model a flat table.
        return parent.isValid() ? 0 : int(history.size());
    }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : PrintHistory::kColumnCount;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // The column index picks the cell from the row's fixed-size array, which holds
        // kColumnCount entries.
        return history.at(index.row())[size_t(index.column())];
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Vertical headings return nothing; the view hides that header anyway.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < kHeadings.size())
            return kHeadings.at(section);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Cells can be selected but not edited, matching the view's lack of edit triggers.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    QVector<PrintHistory::Row> history;
};

} // namespace

PrintHistoryWindow::PrintHistoryWindow()
{
    setObjectName(QStringLiteral("PrintHistoryWindow"));
    QWidget *content = fixWindow(this, QStringLiteral("Print History"), QSize(750, 450),
                                 Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    auto *list = new QTableView(content);
    list->setObjectName(QStringLiteral("HistoryListBox"));
    list->setGeometry(20, 20, 710, 410);
    list->setModel(new HistoryModel(list));
    // Five equal columns across the list that the user cannot resize.
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    list->horizontalHeader()->setSectionsClickable(false);
    list->horizontalHeader()->setHighlightSections(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->setGridStyle(Qt::DotLine);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setDragEnabled(false);
    list->setSortingEnabled(false);
    list->setWordWrap(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

PrintHistoryWindow *PrintHistoryWindow::instance()
{
    static QPointer<PrintHistoryWindow> window;
    return singleInstance(window, [] { return new PrintHistoryWindow; });
}

QTableView *PrintHistoryWindow::HistoryListBox() const
{
    return findChild<QTableView *>(QStringLiteral("HistoryListBox"));
}

void PrintHistoryWindow::Event_Open()
{
    App &app = App::instance();
    // Without a database the list keeps whatever it showed before.
    if (!app.BramholtDb)
        return;
    std::optional<QVector<PrintHistory::Row>> rows = PrintHistory::read(*app.BramholtDb);
    if (!rows) {
        // A failed read leaves the earlier rows in place and lets the application report the
        // error.
        app.DisplayDatabaseError(false);
        return;
    }
    static_cast<HistoryModel *>(HistoryListBox()->model())->setRows(std::move(*rows));
}
