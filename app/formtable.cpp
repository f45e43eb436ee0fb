#include "app/formtable.h"
#include <QAbstractButton>
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSizeGrip>
#include <QComboBox>
#include <QTabWidget>
#include <QTableView>

namespace FormTable {

namespace {
struct Container
{
    Kind kind;
    QWidget *widget = nullptr; // a container of its own, or the page
    QLayout *layout = nullptr;
    int spacing = -1;
    QHash<int, QHBoxLayout *> rows; // of a Rows container
};

[[noreturn]] void fault(const Control &row, const char *why)
{
    qFatal("form table of a window: row \"%s\": %s", qPrintable(row.name), why);
}

QLayout *makeLayout(const Control &row, QWidget *owner)
{
    QLayout *layout = nullptr;
    switch (row.kind) {
    case Kind::Column:
    case Kind::Page:
        layout = owner ? new QVBoxLayout(owner) : new QVBoxLayout;
        break;
    case Kind::Line:
        layout = owner ? new QHBoxLayout(owner) : new QHBoxLayout;
        break;
    default: {
        auto *grid = owner ? new QGridLayout(owner) : new QGridLayout;
        if (row.spacingPx >= 0)
            grid->setHorizontalSpacing(row.spacingPx);
        if (row.rowSpacingPx >= 0)
            grid->setVerticalSpacing(row.rowSpacingPx);
        for (const auto &[r, s] : row.rowStretches)
            grid->setRowStretch(r, s);
        for (const auto &[c, s] : row.columnStretches)
            grid->setColumnStretch(c, s);
        layout = grid;
        break;
    }
    }
    if (row.hasMargins)
        layout->setContentsMargins(row.contentMargins);
    if (row.spacingPx >= 0 && qobject_cast<QBoxLayout *>(layout))
        layout->setSpacing(row.spacingPx);
    return layout;
}

// The parts every kind of control shares.
void dress(QWidget *w, const Control &row, QWidget *window)
{
    if (!row.caption.isEmpty() && !row.captionAbove()) {
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(row.caption);
        else if (auto *l = qobject_cast<QLabel *>(w))
            l->setText(row.caption);
    }
    auto *edit = qobject_cast<QLineEdit *>(w);
    if (row.kind == Kind::Number && edit)
        edit->setAlignment(Qt::AlignRight);
    if (row.options & ReadOnly) {
        if (edit)
            edit->setReadOnly(true);
        w->setFocusPolicy(Qt::NoFocus);
    }
    if (row.options & NoFocus)
        w->setFocusPolicy(Qt::NoFocus);
    if (row.options & Bold) {
        QFont bold = w->font();
        bold.setBold(true);
        w->setFont(bold);
    }
    if (row.standardIcon >= 0)
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setIcon(window->style()->standardIcon(QStyle::StandardPixmap(row.standardIcon)));
    if (!row.tooltip.isEmpty())
        w->setToolTip(row.tooltip);
    if (!row.styleSheet.isEmpty())
        w->setStyleSheet(row.styleSheet);
    if (!row.placeholderText.isEmpty() && edit)
        edit->setPlaceholderText(row.placeholderText);
    if (row.alignment) {
        if (edit)
            edit->setAlignment(row.alignment);
        else if (auto *l = qobject_cast<QLabel *>(w))
            l->setAlignment(row.alignment);
    }
    if (row.minimum.width() > 0)
        w->setMinimumWidth(row.minimum.width());
    if (row.minimum.height() > 0)
        w->setMinimumHeight(row.minimum.height());
    if (row.fixedHeightPx >= 0)
        w->setFixedHeight(row.fixedHeightPx);
    if (row.frameShape >= 0)
        if (auto *f = qobject_cast<QFrame *>(w))
            f->setFrameShape(QFrame::Shape(row.frameShape));
    if (row.kind == Kind::PickList && row.field.isEmpty())
        if (auto *c = qobject_cast<QComboBox *>(w))
            c->addItems(row.pickItems);
}

void setColumns(QTableView *grid, const Control &row)
{
    if (!grid->model())
        return;
    for (int i = 0; i < row.gridColumns.size(); ++i)
        if (row.gridColumns[i].width > 0)
            grid->setColumnWidth(i, row.gridColumns[i].width);
    if (row.gridStretch >= 0)
        grid->horizontalHeader()->setSectionResizeMode(row.gridStretch, QHeaderView::Stretch);
}
// Makes, binds and places a table's rows.
class Builder
{
public:
    Builder(QWidget *window, const QList<Control> &table, Binder *binder,
            const std::function<void(QWidget *, const Control &)> &look, Built::Parts &out)
        : m_window(window), m_table(table), m_binder(binder), m_look(look), m_out(out), m_made(table.size(), nullptr)
    {
    }

    void run()
    {
        // Made in table order: a control's place in the Tab order is its place in the table.
        for (int i = 0; i < m_table.size(); ++i) {
            if (m_table[i].isContainer())
                makeContainer(i);
            else if (!m_table[i].isSpace())
                makeControl(i);
        }
        for (int i = 0; i < m_table.size(); ++i)
            place(i);
    }

private:
    void makeContainer(int i)
    {
        const Control &row = m_table[i];
        Container c;
        c.kind = row.kind;
        if (row.make)
            c.widget = row.make(m_window);
        else if (row.kind == Kind::Page)
            c.widget = new QWidget(m_window);
        if (c.widget) {
            if (row.options & Named)
                c.widget->setObjectName(row.name);
            dress(c.widget, row, m_window);
            if (row.extra)
                row.extra(c.widget);
        }
        c.layout = makeLayout(row, c.widget);
        c.spacing = row.spacingPx;
        if (m_containers.contains(row.name))
            fault(row, "a container of this name is already declared");
        m_containers.insert(row.name, c);
        m_out.layouts.insert(row.name, c.layout);
        if (row.assign && !row.assign(c.widget))
            fault(row, "the member is not of the class made");
        m_made[i] = c.widget;
        if (c.widget)
            m_out.controls.insert(row.name, c.widget);
    }

    void makeControl(int i)
    {
        const Control &row = m_table[i];
        QWidget *w = row.make                       ? row.make(m_window)
                     : row.kind == Kind::Label    ? static_cast<QWidget *>(new QLabel(m_window))
                     : row.kind == Kind::SizeGrip ? new QSizeGrip(m_window)
                                                  : nullptr;
        if (!w)
            fault(row, "no class to make");
        if (row.assign || (row.options & Named))
            w->setObjectName(row.name);
        dress(w, row, m_window);
        if (m_look)
            m_look(w, row);
        if (row.extra)
            row.extra(w);
        if (!row.field.isEmpty()) {
            if (!m_binder)
                fault(row, "a field to bind and no binder");
            m_binder->bindField(w, row);
        }
        if (row.kind == Kind::Grid) {
            auto *grid = qobject_cast<QTableView *>(w);
            if (!grid)
                fault(row, "a grid that is not a table view");
            if (row.gridRows && m_binder)
                m_binder->showRows(grid, row);
            setColumns(grid, row);
        }
        if (row.assign && !row.assign(w))
            fault(row, "the member is not of the class made");
        m_made[i] = w;
        if (!row.name.isEmpty())
            m_out.controls.insert(row.name, w);
    }

    // A control with companions shares one line with them; with a caption above, the label names it
    // (messages about the box use the label). Sets what stands in the control's place.
    void wrap(int i, QWidget **w, QLayout **l)
    {
        const Control &row = m_table[i];
        QList<int> companions;
        if (!row.name.isEmpty())
            for (int j = 0; j < m_table.size(); ++j)
                if (m_table[j].place.beside == row.name)
                    companions << j;
        const bool captioned = row.captionAbove() && !row.caption.isEmpty();
        if (row.isContainer() || (!captioned && companions.isEmpty()))
            return;
        QHBoxLayout *line = nullptr;
        if (!companions.isEmpty()) {
            line = new QHBoxLayout;
            line->setSpacing(2);
            bool hostDone = false;
            for (int j : companions) {
                if (j > i && !hostDone) {
                    line->addWidget(*w, 1);
                    hostDone = true;
                }
                line->addWidget(m_made[j]);
            }
            if (!hostDone)
                line->addWidget(*w, 1);
        }
        if (!captioned) {
            *w = nullptr;
            *l = line;
            return;
        }
        auto *boxed = new QWidget(m_window);
        auto *v = new QVBoxLayout(boxed);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        auto *label = new QLabel(row.caption, boxed);
        label->setBuddy(*w);
        v->addWidget(label);
        if (line)
            v->addLayout(line);
        else
            v->addWidget(*w);
        *w = boxed;
        *l = nullptr;
    }

    void place(int i)
    {
        const Control &row = m_table[i];
        const Place &p = row.place;
        if (!p.beside.isEmpty()) {
            if (!m_out.controls.contains(p.beside))
                fault(row, "beside a control the table does not hold");
            return; // placed with that control
        }
        QWidget *w = m_made[i];
        QLayout *l = row.isContainer() && !w ? m_containers.value(row.name).layout : nullptr;
        wrap(i, &w, &l);
        if (row.kind == Kind::Page) {
            auto *tabs = qobject_cast<QTabWidget *>(m_out.controls.value(p.panel));
            if (!tabs)
                fault(row, "a page outside a page control");
            tabs->addTab(w, row.caption);
            return;
        }
        if (p.panel.isEmpty() && row.isContainer()) {
            if (m_window->layout() || !l || w)
                fault(row, "the window holds one bare container");
            m_window->setLayout(l);
            return;
        }
        auto it = m_containers.find(p.panel);
        if (it == m_containers.end())
            fault(row, "placed in a container not declared before it");
        Container &c = *it;
        QBoxLayout *box = qobject_cast<QBoxLayout *>(c.layout);
        if (c.kind == Kind::Rows) {
            QHBoxLayout *&line = c.rows[p.row];
            if (!line) {
                line = new QHBoxLayout;
                if (c.spacing >= 0)
                    line->setSpacing(c.spacing);
                static_cast<QGridLayout *>(c.layout)->addLayout(line, p.row, 0);
            }
            box = line;
        }
        if (box) {
            if (row.kind == Kind::Stretch)
                box->addStretch(p.stretch);
            else if (row.kind == Kind::Spacing)
                box->addSpacing(row.sizePx);
            else if (row.kind == Kind::SizeGrip)
                box->addWidget(w, 0, Qt::AlignBottom | Qt::AlignRight);
            else if (w)
                box->addWidget(w, p.stretch);
            else
                box->addLayout(l, p.stretch);
            return;
        }
        if (row.isSpace())
            fault(row, "space belongs in a line or a column");
        auto *grid = static_cast<QGridLayout *>(c.layout);
        if (row.kind == Kind::SizeGrip)
            grid->addWidget(w, p.row, p.column, p.rowSpan, p.columnSpan, Qt::AlignBottom | Qt::AlignRight);
        else if (w)
            grid->addWidget(w, p.row, p.column, p.rowSpan, p.columnSpan);
        else
            grid->addLayout(l, p.row, p.column, p.rowSpan, p.columnSpan);
    }

    QWidget *m_window;
    const QList<Control> &m_table;
    Binder *m_binder;
    const std::function<void(QWidget *, const Control &)> &m_look;
    Built::Parts &m_out;
    QHash<QString, Container> m_containers;
    QList<QWidget *> m_made;
};
}

Built build(QWidget *window, const QList<Control> &table, Binder *binder,
            const std::function<void(QWidget *, const Control &)> &look)
{
    Built out;
    Builder(window, table, binder, look, out.m_parts).run();
    return out;
}

} // namespace FormTable
