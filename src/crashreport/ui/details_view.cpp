/*
 * Shows the report's parts as a tab bar above either a read-only table or a plain text view, and
 * both views share the area under the tabs. Rebuild stores the report parts, matches the tab
 * titles to those BuildDetailsTabs wants, and then calls ShowSelectedPage. ShowSelectedPage builds
 * the page of the selected tab and hands it to TDetailsModel when it is a table, or to the text
 * view otherwise. The model serves cells, row colours and column alignment from the one page it
 * holds, and SetPage replaces that page as a whole. The view remembers the last page index it
 * showed, so a grown page of the same tab keeps its selection and scroll position.
 */
#include "crashreport/ui/details_view.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>

namespace txdv::vel {

namespace {

// Takes the length from size() rather than from a terminating zero, so the WideString need not end
// in one.
QString Q(const WideString& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// fromRgb takes only red, green and blue from the value and makes the colour opaque, so the top
// byte is ignored.
QColor ColorOf(std::uint32_t rgb) { return QColor::fromRgb(rgb); }

} // namespace

// The reset makes attached views drop their current index and selection and ask again for counts
// and data; ShowSelectedPage reselects afterwards when the page stays the same.
void TDetailsModel::SetPage(TDetailsPage page) {
    beginResetModel();
    Shown = std::move(page);
    endResetModel();
}

// A flat table: only the invisible root has children, so any valid parent gives 0.
int TDetailsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(Shown.Rows.size());
}

int TDetailsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(Shown.Columns.size());
}

// A row shorter than the columns shows empty cells past its end. Every cell gets its row's colour
// and black text, whatever the palette says. Rows outside the page yield an invalid QVariant.
QVariant TDetailsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= Shown.Rows.size()) return {};
    const TDetailsRow& row = Shown.Rows[static_cast<std::size_t>(index.row())];
    const std::size_t column = static_cast<std::size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return column < row.Cells.size() ? Q(row.Cells[column]) : QString();
    case Qt::BackgroundRole:
        return ColorOf(row.Color);
    case Qt::ForegroundRole:
        return QColor(Qt::black);
    case Qt::TextAlignmentRole:
        // Whole rows span every column and are always left-aligned; other cells follow their
        // column's RightAligned flag.
        if (!row.Whole && column < Shown.Columns.size() && Shown.Columns[column].RightAligned)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

// Only horizontal titles exist, since the view hides the vertical header; sections past the
// columns give nothing.
QVariant TDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || static_cast<std::size_t>(section) >= Shown.Columns.size()) return {};
    const TDetailsColumn& column = Shown.Columns[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) return Q(column.Title);
    if (role == Qt::TextAlignmentRole)
        return int((column.RightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

// The three children are parented to this widget, so Qt deletes them with it; their geometry is
// set only in resizeEvent. The text view starts hidden, so the empty table shows until a page is
// given.
TDetailsView::TDetailsView(const QFont& dialogFont, const QFont& fixedFont, QWidget* parent)
    : QWidget(parent), DialogFont(dialogFont), FixedFont(fixedFont) {
    TabBar = new QTabBar(this);
    TabBar->setFont(DialogFont);
    TabBar->setExpanding(false);
    TabBar->setDrawBase(true);
    TabBar->setFocusPolicy(Qt::TabFocus);
    Model = new TDetailsModel(this);
    TableView = new QTableView(this);
    TableView->setModel(Model);
    TableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableView->setSelectionMode(QAbstractItemView::SingleSelection);
    TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableView->setShowGrid(false);
    TableView->setWordWrap(false);
    TableView->setSortingEnabled(false);
    TableView->setCornerButtonEnabled(false);
    // Bars that are always shown keep the viewport the same size whether or not a page fits, so
    // column sizes and MissingHeight do not shift when a bar would appear.
    TableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TableView->verticalHeader()->hide();
    TableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    TableView->horizontalHeader()->setSectionsClickable(false);
    TableView->horizontalHeader()->setHighlightSections(false);
    TableView->horizontalHeader()->setStretchLastSection(true);
    TableView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    TextView = new QPlainTextEdit(this);
    TextView->setReadOnly(true);
    TextView->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TextView->setFont(FixedFont);
    // Both views get a white base and black text, which matches the black foreground data() gives
    // every table cell.
    QPalette white = TextView->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    TextView->setPalette(white);
    TableView->setPalette(white);
    TextView->hide();
    // A tab change made by the user or by code rebuilds the shown page; Rebuild blocks this signal
    // and calls ShowSelectedPage itself once.
    connect(TabBar, &QTabBar::currentChanged, this, [this](int) { ShowSelectedPage(); });
}

void TDetailsView::Rebuild(const TReportParts& parts) {
    Parts = parts;
    std::vector<WideString> current;
    for (int i = 0; i < TabBar->count(); ++i) {
        const QString t = TabBar->tabText(i);
        // The UTF-16 units of the tab title are copied into a WideString of the same length, so
        // the titles can be compared with the wanted ones.
        current.emplace_back(reinterpret_cast<const char16_t*>(t.utf16()), static_cast<std::size_t>(t.size()));
    }
    // The current titles and selection go in, so the selection can follow a tab that stays even
    // when tabs before it come or go.
    const TDetailsTabs merged = MergeDetailsTabs(current, TabBar->currentIndex(), BuildDetailsTabs(parts));
    // Signals stay blocked until Rebuild returns, so removing and inserting tabs does not rebuild
    // a page for each passing current index.
    const QSignalBlocker block(TabBar);
    // Tabs that stay are left alone, others go, the missing ones come in order.
    for (int i = TabBar->count() - 1; i >= 0; --i) {
        // Walking from the end keeps the indices still to visit valid after a removal, and current
        // stays indexed by the original positions.
        if (std::find(merged.Tabs.begin(), merged.Tabs.end(), current[static_cast<std::size_t>(i)]) == merged.Tabs.end())
            TabBar->removeTab(i);
    }
    // Each wanted title is compared at its own position, and a mismatch means it is missing and is
    // inserted there. Example: current [A, C] and wanted [A, B, C]: at i=1 the bar holds C, so B
    // is inserted and C moves to 2.
    for (std::size_t i = 0; i < merged.Tabs.size(); ++i) {
        const QString name = Q(merged.Tabs[i]);
        if (static_cast<int>(i) >= TabBar->count() || TabBar->tabText(static_cast<int>(i)) != name)
            TabBar->insertTab(static_cast<int>(i), name);
    }
    while (TabBar->count() > static_cast<int>(merged.Tabs.size())) TabBar->removeTab(TabBar->count() - 1);
    // This is set while signals are still blocked, so the page is shown by the explicit call below
    // exactly once.
    TabBar->setCurrentIndex(merged.Selected);
    ShowSelectedPage();
}

void TDetailsView::ShowSelectedPage() {
    // With no tab (index -1) tab 0 is asked for. DetailsPageOfTab turns the tab into a page index
    // of Parts.
    const int tab = std::max(TabBar->currentIndex(), 0);
    const int pageIndex = DetailsPageOfTab(Parts, tab);
    TDetailsPage page = BuildDetailsPage(Parts, pageIndex);
    const bool table = page.IsTable;
    // A refreshed text page keeps its vertical scroll position across setPlainText, so the reader
    // stays where they were.
    if (!table) {
        const int scroll = TextView->verticalScrollBar()->value();
        TextView->setPlainText(Q(page.Text));
        TextView->verticalScrollBar()->setValue(scroll);
    }
    // Only a table page shown again under the same page index counts as the same page. Row and
    // scroll are read before SetPage resets the model and loses them.
    const bool samePage = table && pageIndex == ShownPage;
    ShownPage = pageIndex;
    const int row = TableView->currentIndex().row();
    const int scroll = TableView->verticalScrollBar()->value();
    TableView->setFont(page.Monospaced ? FixedFont : DialogFont);
    TableView->horizontalHeader()->setVisible(page.ShowTitles);
    TableView->horizontalHeader()->setFont(DialogFont);
    // A text page leaves the model an empty page, so SizeColumns, MissingHeight and
    // SelectedRowsText see no rows.
    Model->SetPage(table ? std::move(page) : TDetailsPage{});
    // Spans of the previous page are dropped first. Whole rows then span every column; with a
    // single column no span is needed.
    TableView->clearSpans();
    const TDetailsPage& shown = Model->Page();
    for (std::size_t i = 0; i < shown.Rows.size(); ++i)
        if (shown.Rows[i].Whole && shown.Columns.size() > 1)
            TableView->setSpan(static_cast<int>(i), 0, 1, static_cast<int>(shown.Columns.size()));
    // Row height follows the font chosen above, as its line height plus 2. Example: 13 + 2 = 15
    // pixels.
    TableView->verticalHeader()->setDefaultSectionSize(QFontMetrics(TableView->font()).height() + 2);
    SizeColumns();
    // The same page grown keeps where the user was.
    if (samePage) {
        if (row >= 0) TableView->selectRow(row);
        TableView->verticalScrollBar()->setValue(scroll);
    }
    // Visibility switches last, once the table already holds the new page.
    TableView->setVisible(table);
    TextView->setVisible(!table);
}

bool TDetailsView::ShowsTable() const { return !TableView->isHidden(); }

void TDetailsView::SizeColumns() {
    const TDetailsPage& page = Model->Page();
    const QFontMetrics cells(TableView->font());
    const QFontMetrics titles(DialogFont);
    for (std::size_t c = 0; c < page.Columns.size(); ++c) {
        // The longest few cells by characters are measured: exact for monospaced tables, close
        // enough for the others without measuring every row of a long page.
        std::vector<const WideString*> longest;
        for (const TDetailsRow& row : page.Rows) {
            if (row.Whole || c >= row.Cells.size()) continue;
            longest.push_back(&row.Cells[c]);
            // Whenever the list passes 64 entries, nth_element puts the 16 longest by character
            // count first and the rest are cut, so the list stays small on long pages.
            if (longest.size() > 64) {
                std::nth_element(longest.begin(), longest.begin() + 16, longest.end(),
                                 [](auto* a, auto* b) { return a->size() > b->size(); });
                longest.resize(16);
            }
        }
        // The width starts at the title width plus 16 when titles show, each measured cell needs
        // its width plus 12, and the column never goes below 24. Example: title 40 and longest
        // cell 100 give max(56, 112) = 112.
        int width = page.ShowTitles ? titles.horizontalAdvance(Q(page.Columns[c].Title)) + 16 : 0;
        for (const WideString* text : longest) width = std::max(width, cells.horizontalAdvance(Q(*text)) + 12);
        TableView->setColumnWidth(static_cast<int>(c), std::max(width, 24));
    }
}

WideString TDetailsView::SelectedRowsText() const {
    std::vector<int> rows;
    // Single selection mode leaves at most one selected row; DetailsRowsText turns the chosen rows
    // of the shown page into text.
    for (const QModelIndex& index : TableView->selectionModel()->selectedRows()) rows.push_back(index.row());
    return DetailsRowsText(Model->Page(), rows);
}

// Counts every row at the default section size, which is valid because the header mode is Fixed,
// against the viewport height. Example: room 300 and 20 rows of 17 = 340 give 40; needing 600 or
// more gives 0, and so does a text page.
int TDetailsView::MissingHeight() const {
    if (!ShowsTable()) return 0;
    const int room = TableView->viewport()->height();
    const int needed = TableView->verticalHeader()->defaultSectionSize() * Model->rowCount();
    return needed > room && needed < 2 * room ? needed - room : 0;
}

void TDetailsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The tab bar sits on top at its preferred height, and both page views share the rest with
    // only one of them visible. Heights clamp to 0 when the widget is shorter than the tabs.
    const int w = event->size().width(), h = event->size().height();
    const int tabs = TabBar->sizeHint().height();
    TabBar->setGeometry(0, 0, w, tabs);
    TableView->setGeometry(0, tabs, w, std::max(h - tabs, 0));
    TextView->setGeometry(0, tabs, w, std::max(h - tabs, 0));
}

} // namespace txdv::vel
