#pragma once
// The shown bug report inside the exception box: a tab bar with one tab per part of the report and
// below it the selected page, as a table (row colours, one-line rows, columns sized to their
// content) or as read-only text. The pages come from details_pages.h. GUI thread only.
#include <QAbstractTableModel>
#include <QFont>
#include <QWidget>

#include "crashreport/delivery/box/details_pages.h"

class QTabBar;
class QTableView;
class QPlainTextEdit;

namespace txdv::vel {

class TDetailsModel final : public QAbstractTableModel {
public:
    explicit TDetailsModel(QObject* parent) : QAbstractTableModel(parent) {}
    void SetPage(TDetailsPage page);
    const TDetailsPage& Page() const { return Shown; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    TDetailsPage Shown;
};

class TDetailsView final : public QWidget {
public:
    // dialogFont for the tabs and proportional tables, fixedFont for monospaced tables and text.
    TDetailsView(const QFont& dialogFont, const QFont& fixedFont, QWidget* parent);

    // Rebuilds the tabs from the report (tabs still wanted stay, so the selection does) and shows
    // the selected page again.
    void Rebuild(const TReportParts& parts);
    // Shows the page of the selected tab from the report last given.
    void ShowSelectedPage();

    QTabBar* Tabs() const { return TabBar; }
    QTableView* Table() const { return TableView; }
    QPlainTextEdit* Text() const { return TextView; }
    const TDetailsPage& Page() const { return Model->Page(); }
    // The table is the page shown (else the text is).
    bool ShowsTable() const;
    // What Ctrl+C copies from the table: the selected rows; empty without a selection.
    WideString SelectedRowsText() const;
    // The height the table's rows need beyond what it has, when less than its height again: the
    // box grows by that much so a page that nearly fits shows whole. 0 otherwise.
    int MissingHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SizeColumns();

    QFont DialogFont;
    QFont FixedFont;
    QTabBar* TabBar = nullptr;
    QTableView* TableView = nullptr;
    QPlainTextEdit* TextView = nullptr;
    TDetailsModel* Model = nullptr;
    TReportParts Parts;
    int ShownPage = -1;
};

} // namespace txdv::vel
