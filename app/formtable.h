#pragma once
#include <QHash>
#include <QList>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QWidget>
#include <functional>
#include <type_traits>

class ClientDataSet;
class QLayout;
class QTableView;

// Windows declared as data. A window's controls are one table, a row per control, in the order the
// user meets them (that order is also the Tab order): its name, caption, bound field, kind and place.
// Containers are rows too (a line, a column, rows of captioned boxes, a grid of cells, a tab page),
// named so that later rows can be placed in them. build() makes every control, fills the window's
// member pointer, binds the field through a Binder and lays the window out.
namespace FormTable {

enum class Kind {
    // Controls.
    Edit,     // a text box; a caption is a label above it
    Number,   // a text box for a number, right-aligned
    Check,    // a check box (`values` are what it stores checked and unchecked); the caption is its text
    Radio,    // a radio button; the caption is its text
    PickList, // a box of fixed texts (`items`)
    Lookup,   // a box of the rows of a list dataset (`lookup`)
    Label,    // the caption is its text
    Button,   // a push or tool button; the caption is its text
    Grid,     // a table of a dataset's rows (`grid`)
    Tabs,     // a page control; its pages are Page rows placed in it
    Widget,   // any other widget (the member's own class), placed as it is
    SizeGrip, // the grip that resizes a borderless window, in the bottom-right corner of its place
    // Containers: the rows placed in them are laid out in table order.
    Column,   // one above the other
    Line,     // side by side
    Rows,     // rows of side-by-side boxes (place row; stretch shares the row's width)
    Cells,    // a grid of cells (place row, column and spans)
    Page,     // a tab page of a Tabs control: the caption is the tab's text; its rows form a column
    // Space in a line or column.
    Stretch,  // takes spare room (place stretch)
    Spacing,  // a fixed gap (`size`)
};

enum Option : unsigned {
    NoOption = 0,
    ReadOnly = 1,  // read-only and out of the Tab order
    NoFocus = 2,   // never takes the focus
    UpperCase = 4, // typed letters become capitals
    Bold = 8,
    Named = 16,    // the name is also the object name: always so for a kept control, for a container only so
};

struct Place
{
    QString panel;     // the container; empty: the window itself (its one top container)
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    int stretch = 0;
    QString beside;    // shares the captioned box of this control: before it when listed before it
};

// In a line or column (stretch: share of the spare room).
inline Place in(const QString &panel, int stretch = 0) { return {panel, 0, 0, 1, 1, stretch, {}}; }
// In row `row` of a Rows container, or in a cell of a Cells container.
inline Place inRow(const QString &panel, int row, int stretch = 0) { return {panel, row, 0, 1, 1, stretch, {}}; }
inline Place at(const QString &panel, int row, int column, int rowSpan = 1, int columnSpan = 1)
{
    return {panel, row, column, rowSpan, columnSpan, 0, {}};
}
inline Place beside(const QString &control) { return {{}, 0, 0, 1, 1, 0, control}; }
inline Place onWindow() { return {}; }

// A grid's column: field, title, number format ("###,##0.000"; empty: as text), width in pixels.
struct Column
{
    QString field;
    QString title;
    QString format;
    int width = 0;
};

struct Control
{
    // A control kept in a member of the window: Control(CONTROL(DBEdit19), ...). The member's class
    // is the class made.
    template <typename W>
    Control(W **member, const char *name, const QString &caption, const QString &field, Kind kind, Place place,
            unsigned options = NoOption)
        : name(QLatin1String(name)), caption(caption), field(field), kind(kind), place(std::move(place)),
          options(options)
    {
        static_assert(std::is_base_of_v<QWidget, W>);
        make = [](QWidget *parent) -> QWidget * { return new W(parent); };
        assign = [member](QWidget *w) {
            *member = qobject_cast<W *>(w);
            return *member != nullptr;
        };
    }
    // A control or container no member keeps (a caption label, a container): `W` is the class made;
    // for a container, none makes it a bare layout, a class a widget of its own.
    template <typename W = void>
    static Control unkept(const QString &name, const QString &caption, Kind kind, Place place,
                          unsigned options = NoOption)
    {
        Control c(name, caption, kind, std::move(place), options);
        if constexpr (!std::is_void_v<W>)
            c.make = [](QWidget *parent) -> QWidget * { return new W(parent); };
        return c;
    }

    // Optional parts, chained after the row.
    Control &hint(const QString &text) { tooltip = text; return *this; }
    Control &icon(QStyle::StandardPixmap p) { standardIcon = int(p); return *this; }
    Control &style(const QString &sheet) { styleSheet = sheet; return *this; }
    Control &placeholder(const QString &text) { placeholderText = text; return *this; }
    Control &align(Qt::Alignment a) { alignment = a; return *this; }
    Control &minSize(int w, int h) { minimum = QSize(w, h); return *this; }
    Control &fixedHeight(int h) { fixedHeightPx = h; return *this; }
    Control &frame(int shape) { frameShape = shape; return *this; }
    Control &items(const QStringList &texts) { pickItems = texts; return *this; }
    Control &values(const QString &checked, const QString &unchecked)
    {
        checkedValue = checked;
        uncheckedValue = unchecked;
        return *this;
    }
    Control &lookup(ClientDataSet *list, const QString &keyField, const QStringList &shown)
    {
        lookupList = list;
        lookupKey = keyField;
        lookupShown = shown;
        return *this;
    }
    Control &grid(ClientDataSet *rows, const QList<Column> &columns, int stretchColumn = -1)
    {
        gridRows = rows;
        gridColumns = columns;
        gridStretch = stretchColumn;
        return *this;
    }
    Control &margins(int l, int t, int r, int b) { contentMargins = QMargins(l, t, r, b); hasMargins = true; return *this; }
    Control &spacing(int s) { spacingPx = s; return *this; }
    Control &rowSpacing(int s) { rowSpacingPx = s; return *this; }
    Control &rowStretch(int row, int stretch) { rowStretches.append({row, stretch}); return *this; }
    Control &columnStretch(int column, int stretch) { columnStretches.append({column, stretch}); return *this; }
    Control &size(int px) { sizePx = px; return *this; }
    // Anything else the window wants of this one control.
    Control &setup(std::function<void(QWidget *)> fn) { extra = std::move(fn); return *this; }

    QString name;
    QString caption;
    QString field;
    Kind kind;
    Place place;
    unsigned options;

    QString tooltip, styleSheet, placeholderText;
    int standardIcon = -1;
    Qt::Alignment alignment = {};
    QSize minimum{0, 0};
    int fixedHeightPx = -1;
    int frameShape = -1;
    QStringList pickItems;
    QString checkedValue, uncheckedValue;
    ClientDataSet *lookupList = nullptr;
    QString lookupKey;
    QStringList lookupShown;
    ClientDataSet *gridRows = nullptr;
    QList<Column> gridColumns;
    int gridStretch = -1;
    QMargins contentMargins;
    bool hasMargins = false;
    int spacingPx = -1, rowSpacingPx = -1, sizePx = 0;
    QList<QPair<int, int>> rowStretches, columnStretches;
    std::function<QWidget *(QWidget *)> make;
    std::function<bool(QWidget *)> assign;
    std::function<void(QWidget *)> extra;

    bool isContainer() const { return kind >= Kind::Column && kind <= Kind::Page; }
    bool isSpace() const { return kind == Kind::Stretch || kind == Kind::Spacing; }
    // Edit boxes and lists show their caption as a label above them; the rest as their own text.
    bool captionAbove() const
    {
        return kind == Kind::Edit || kind == Kind::Number || kind == Kind::PickList || kind == Kind::Lookup;
    }

private:
    Control(const QString &name, const QString &caption, Kind kind, Place place, unsigned options)
        : name(name), caption(caption), kind(kind), place(std::move(place)), options(options)
    {
    }
};

#define CONTROL(member) &member, #member

// Binds a control to its field and a grid to its rows; the data layer's side of a table.
class Binder
{
public:
    virtual ~Binder() = default;
    virtual void bindField(QWidget *control, const Control &row) = 0;
    virtual void showRows(QTableView *grid, const Control &row) = 0;
};

// What build() made: every named control, container widget and container layout.
class Built
{
public:
    QWidget *control(const QString &name) const { return m_parts.controls.value(name); }
    QLayout *layout(const QString &name) const { return m_parts.layouts.value(name); }
    QStringList names() const { return m_parts.controls.keys(); }

    struct Parts
    {
        QHash<QString, QWidget *> controls;
        QHash<QString, QLayout *> layouts;
    };

private:
    friend Built build(QWidget *, const QList<Control> &, Binder *, const std::function<void(QWidget *, const Control &)> &);
    Parts m_parts;
};

// Makes the window's controls and layout from `table`. `binder` (may be null) binds the rows that
// name a field or rows; `look` gives every control the window's own look before the row's own parts.
// A row that does not fit the table (unknown container, member of another class) stops with a
// message naming it: a table fault shows the first time the window is built.
Built build(QWidget *window, const QList<Control> &table, Binder *binder,
            const std::function<void(QWidget *, const Control &)> &look = {});

} // namespace FormTable
