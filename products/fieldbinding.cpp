/*
 * Moves values between form controls and the current row of one dataset. Each bind call appends a
 * record to m_bindings and connects the control's signal to write(), which stores only in Edit or
 * Insert state and then emits fieldEdited; show() goes the other way. Number boxes whose text does
 * not parse are kept in m_unreadable, so that show() leaves them alone and callers can ask about
 * them. Lookup combos start with a blank line, so record r of the list sits at combo index r + 1.
 */
#include "products/fieldbinding.h"
#include "app/ufuncoescomuns.h"
#include "app/messages.h"
#include "app/uiaction.h"
#include "catalog/clientdataset.h"
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStandardItemModel>
#include <QTableView>
#include <charconv>

FieldBinding::FieldBinding(ClientDataSet *ds, QObject *parent) : QObject(parent), m_ds(ds) {}

bool FieldBinding::editing() const
{
    return m_ds->state() == ClientDataSet::State::Edit || m_ds->state() == ClientDataSet::State::Insert;
}

QString FieldBinding::realText(double v)
{
    // The columns are single precision: show the shortest text that reads back as the same float.
    char buf[64];
    // Narrowing to float comes first: a stored 0.1 arrives as the double 0.10000000149 and comes
    // out as "0.1". The fixed form keeps exponents out of the box, and 64 characters are enough
    // for any float written this way.
    const auto r = std::to_chars(buf, buf + sizeof buf, float(v), std::chars_format::fixed);
    QString s = QString::fromLatin1(buf, int(r.ptr - buf));
    s.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return s;
}

bool FieldBinding::parseReal(const QString &text, double *v)
{
    // Only the machine's own form: reading a comma as grouping, or falling back to another
    // locale, turns "80,50" into 8050 or 80 without a word.
    bool ok = false;
    *v = PlainNumberLocale().toDouble(text.trimmed(), &ok);
    return ok;
}

// The pointer is good only until the next append to m_bindings, which may move the records. The
// signal handlers therefore capture the widget and search again on each event.
FieldBinding::Binding *FieldBinding::find(QWidget *w)
{
    for (Binding &b : m_bindings)
        if (b.widget == w)
            return &b;
    return nullptr;
}

const FieldBinding::Binding *FieldBinding::find(QWidget *w) const
{
    for (const Binding &b : m_bindings)
        if (b.widget == w)
            return &b;
    return nullptr;
}

bool FieldBinding::readable(QWidget *control) const
{
    return !m_unreadable.contains(control);
}

QLineEdit *FieldBinding::firstUnreadable() const
{
    // A destroyed widget leaves a null QPointer and is skipped. The cast holds because only
    // markUnreadable() adds to the set, and it takes line edits.
    for (const Binding &b : m_bindings)
        if (b.widget && m_unreadable.contains(b.widget.data()))
            return static_cast<QLineEdit *>(b.widget.data());
    return nullptr;
}

QString FieldBinding::unreadableMessage(QLineEdit *edit) const
{
    // The caption is the label that names the box.
    QString caption;
    if (edit && edit->window())
        for (QLabel *label : edit->window()->findChildren<QLabel *>())
            if (label->buddy() == edit) {
                caption = label->text().trimmed();
                break;
            }
    const Binding *b = find(edit);
    if (caption.isEmpty() && b)
        caption = b->field;
    QLocale locale;
    // Grouping is left out so that the sample is a text the box itself accepts: under a comma
    // locale it reads 1234,56 and not 1.234,56.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const bool real = b && isRealType(m_ds->fieldByName(b->field).def().type);
    return QStringLiteral("Valor inválido em %1: \"%2\". Informe um número como %3")
        .arg(caption, edit ? edit->text().trimmed() : QString(),
             real ? locale.toString(1234.56, 'f', 2) : locale.toString(1234));
}

void FieldBinding::markUnreadable(QLineEdit *edit, bool unreadable)
{
    // Acts only on a change of state, so further typing in a box that stays marked does not apply
    // the style sheet again.
    if (unreadable == m_unreadable.contains(edit))
        return;
    if (unreadable) {
        m_unreadable.insert(edit);
        edit->setStyleSheet(QStringLiteral("QLineEdit { background:#ffd6d6; }"));
        edit->setToolTip(unreadableMessage(edit));
    } else {
        m_unreadable.remove(edit);
        edit->setStyleSheet(QString());
        edit->setToolTip(QString());
    }
}

void FieldBinding::bindEdit(QLineEdit *edit, const QString &field, bool upperCase)
{
    m_bindings.append({Kind::Edit, edit, field, {}, {}, nullptr, {}, {}, upperCase});
    // Text longer than the column would only be refused when saving.
    const int index = m_ds->fieldIndex(field);
    if (index >= 0) {
        const FieldDef &def = m_ds->fields()[index];
        if (isTextType(def.type) && def.size > 0)
            edit->setMaxLength(def.size);
    }
    connect(edit, &QLineEdit::textEdited, this, [this, edit] {
        Binding *b = find(edit);
        if (b && b->upperCase) {
            // setText() moves the cursor to the end, which would disturb typing in the middle of a
            // word. It does not emit textEdited, so this handler is not entered again.
            const int pos = edit->cursorPosition();
            edit->setText(edit->text().toUpper());
            edit->setCursorPosition(pos);
        }
        if (b)
            write(*b);
    });
    // Leaving the box: a number that cannot be read stays, marked, and the user is told while
    // still in this window (not when switching to another one); anything else shows the field.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
        Binding *b = find(edit);
        if (!b)
            return;
        if (m_unreadable.contains(edit)) {
            if (edit->isActiveWindow())
                Messages::information(unreadableMessage(edit));
            return;
        }
        // Brings the text to its standard form: under a comma locale, a typed "80,50" becomes
        // "80,5" on leaving the box.
        show(*b);
    });
}

void FieldBinding::bindCheck(QCheckBox *box, const QString &field, const QString &checked, const QString &unchecked)
{
    m_bindings.append({Kind::Check, box, field, checked, unchecked});
    // toggled also fires when code changes the box, so show() has to block its signals. The combos
    // use activated, which only a user's choice emits.
    connect(box, &QCheckBox::toggled, this, [this, box] {
        if (Binding *b = find(box))
            write(*b);
    });
}

void FieldBinding::bindPickList(QComboBox *combo, const QString &field, const QStringList &items)
{
    combo->addItems(items);
    // Filling an empty combo selects its first item; -1 keeps an unset field from looking like
    // that choice.
    combo->setCurrentIndex(-1);
    m_bindings.append({Kind::PickList, combo, field});
    connect(combo, &QComboBox::activated, this, [this, combo] {
        if (Binding *b = find(combo))
            write(*b);
    });
}

void FieldBinding::bindLookup(QComboBox *combo, const QString &field, ClientDataSet *list, const QString &keyField,
                              const QStringList &listFields)
{
    m_bindings.append({Kind::Lookup, combo, field, {}, {}, list, keyField, listFields});
    if (listFields.size() > 1) {
        auto *view = new QTableView(combo);
        view->horizontalHeader()->hide();
        view->verticalHeader()->hide();
        view->verticalHeader()->setDefaultSectionSize(22);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setShowGrid(false);
        view->horizontalHeader()->setStretchLastSection(true);
        combo->setView(view);
    }
    fillLookup(m_bindings.last());
    connect(combo, &QComboBox::activated, this, [this, combo] {
        if (Binding *b = find(combo))
            write(*b);
    });
    // A list reopened elsewhere (a species linked meanwhile) is offered at once.
    connect(list, &ClientDataSet::opened, this, [this, combo] {
        if (Binding *b = find(combo)) {
            // The refill ends with nothing selected, so show() must follow to find the row's key
            // in the new list.
            fillLookup(*b);
            show(*b);
        }
    });
}

void FieldBinding::fillLookup(const Binding &b)
{
    auto *combo = qobject_cast<QComboBox *>(b.widget.data());
    if (!combo)
        return;
    const bool blocked = combo->blockSignals(true);
    // The combo owns this model and deletes it when the next one is set, so repeated refills do
    // not pile up.
    auto *model = new QStandardItemModel(0, int(b.listFields.size()), combo);
    // The first line is "no value".
    QList<QStandardItem *> none;
    for (int c = 0; c < b.listFields.size(); ++c)
        none << new QStandardItem(QString());
    model->appendRow(none);
    if (b.list->active()) {
        const int key = b.list->fieldIndex(b.keyField);
        QVector<int> shown;
        for (const QString &f : b.listFields)
            shown << b.list->fieldIndex(f);
        for (int r = 0; r < b.list->recordCount(); ++r) {
            QList<QStandardItem *> items;
            for (int c = 0; c < shown.size(); ++c)
                items << new QStandardItem(shown[c] >= 0 ? b.list->text(r, shown[c]) : QString());
            // The key sits on the first column's item, where show() and write() read it through
            // itemData(), so listFields needs at least one entry. It is trimmed here and the field
            // is trimmed in show(), so padding on either side does not prevent a match.
            items[0]->setData(key >= 0 ? b.list->text(r, key).trimmed() : QString(), Qt::UserRole);
            model->appendRow(items);
        }
    }
    combo->setModel(model);
    if (auto *view = qobject_cast<QTableView *>(combo->view())) {
        view->resizeColumnsToContents();
        view->setMinimumWidth(combo->width());
    }
    combo->setCurrentIndex(-1);
    combo->blockSignals(blocked);
}

// Each lookup combo is left without a selection; call refresh() afterwards to show the current
// row's keys again.
void FieldBinding::reloadLookups()
{
    for (const Binding &b : m_bindings)
        if (b.kind == Kind::Lookup)
            fillLookup(b);
}

void FieldBinding::refresh()
{
    for (const Binding &b : m_bindings)
        show(b);
}

void FieldBinding::reload()
{
    // Marks go first, because show() skips a marked box and would leave the rejected text in
    // place.
    for (const Binding &b : m_bindings)
        if (b.kind == Kind::Edit && b.widget)
            markUnreadable(static_cast<QLineEdit *>(b.widget.data()), false);
    refresh();
}

void FieldBinding::show(const Binding &b)
{
    if (!b.widget || !m_ds->active())
        return;
    // While this is set write() returns at once, so a signal caused by filling a control cannot
    // store the value back.
    m_showing = true;
    // Without a record, and outside editing and insertion, the value is taken as null: empty text,
    // box unchecked, combo index -1.
    const bool hasRow = m_ds->recNo() >= 0 || editing();
    FieldRef f = m_ds->fieldByName(b.field);
    const QVariant v = hasRow ? f.value() : QVariant();
    const bool null = !v.isValid() || v.isNull();
    switch (b.kind) {
    case Kind::Edit: {
        auto *e = static_cast<QLineEdit *>(b.widget.data());
        if (m_unreadable.contains(e))
            break; // the user's text waits for correction
        QString text;
        // Kept for write(), which puts this value back when the typed text cannot be parsed. It is
        // updated only past the check above, so a marked box keeps the value it last really
        // showed.
        b.shown = v;
        if (!null)
            text = isRealType(f.def().type) ? realText(f.asFloat()) : f.asString();
        // An unchanged text is left alone so the cursor stays where it is; a new one is shown from
        // its beginning.
        if (e->text() != text) {
            e->setText(text);
            e->setCursorPosition(0);
        }
        break;
    }
    case Kind::Check: {
        auto *c = static_cast<QCheckBox *>(b.widget.data());
        const bool blocked = c->blockSignals(true);
        c->setChecked(!null && f.asString() == b.checked);
        c->blockSignals(blocked);
        break;
    }
    case Kind::PickList: {
        auto *c = static_cast<QComboBox *>(b.widget.data());
        const bool blocked = c->blockSignals(true);
        c->setCurrentIndex(null ? -1 : c->findText(f.asString()));
        c->blockSignals(blocked);
        break;
    }
    case Kind::Lookup: {
        auto *c = static_cast<QComboBox *>(b.widget.data());
        const bool blocked = c->blockSignals(true);
        const QString key = null ? QString() : f.asString().trimmed();
        int index = -1;
        // The search starts at 1 to pass over the blank line. A key missing from the list leaves
        // index at -1, and the list's position is then untouched.
        if (!null)
            for (int i = 1; i < c->count(); ++i)
                if (c->itemData(i, Qt::UserRole).toString() == key) {
                    index = i;
                    break;
                }
        c->setCurrentIndex(index);
        c->blockSignals(blocked);
        // Combo index 3 is record 2 of the list, because the blank line takes index 0. This relies
        // on the list having the same rows as at the last fillLookup().
        if (index > 0 && b.list->active())
            b.list->setRecNo(index - 1);
        break;
    }
    }
    m_showing = false;
}

void FieldBinding::store(QWidget *control)
{
    if (Binding *b = find(control))
        write(*b);
}

void FieldBinding::write(const Binding &b)
{
    if (m_showing || !b.widget)
        return;
    if (!editing()) {
        // The row is not open for changes: show it as it is.
        show(b);
        return;
    }
    FieldRef f = m_ds->fieldByName(b.field);
    // A text the box cannot read leaves the value as shown and is no edit.
    bool readable = true;
    // Stored at every focus change: no wait cursor for it.
    const bool stored = UiAction::run([&] {
        switch (b.kind) {
        case Kind::Edit: {
            auto *edit = static_cast<QLineEdit *>(b.widget.data());
            const QString text = edit->text();
            const FieldType t = f.def().type;
            // An empty box clears a column that is not text. The test has to precede parsing,
            // which would mark the empty text as unreadable; in a text column blanks are stored as
            // typed.
            if (text.trimmed().isEmpty() && !isTextType(t)) {
                markUnreadable(edit, false);
                f.clear();
            } else if (isRealType(t) || isIntegerType(t)) {
                bool ok = false;
                QVariant v;
                if (isRealType(t)) {
                    double d = 0;
                    ok = parseReal(text, &d);
                    v = d;
                } else {
                    v = PlainNumberLocale().toLongLong(text.trimmed(), &ok);
                }
                // Marked, and refused when saving; the field is not given a number guessed from
                // it (nor one from the first keys typed: "80" of "80,50"), but what the box showed.
                markUnreadable(edit, !ok);
                if (!ok) {
                    // With 12.5 on show, typing "8" stores 8; going on to "8x" fails to parse and
                    // returns the field to 12.5, while the box keeps "8x".
                    f.setValue(b.shown);
                    // The return below leaves only the lambda, so this flag is what tells the code
                    // after run() not to emit fieldEdited.
                    readable = false;
                    return;
                }
                f.setValue(v);
            } else {
                f.setValue(text);
            }
            break;
        }
        case Kind::Check:
            f.setValue(static_cast<QCheckBox *>(b.widget.data())->isChecked() ? b.checked : b.unchecked);
            break;
        case Kind::PickList: {
            auto *c = static_cast<QComboBox *>(b.widget.data());
            // With nothing selected the field keeps its value, unlike a lookup, where the blank
            // line or no selection clears it.
            if (c->currentIndex() >= 0)
                f.setValue(c->currentText());
            break;
        }
        case Kind::Lookup: {
            auto *c = static_cast<QComboBox *>(b.widget.data());
            const int i = c->currentIndex();
            if (i <= 0) {
                f.clear();
            } else {
                f.setValue(c->itemData(i, Qt::UserRole).toString());
                if (b.list->active())
                    b.list->setRecNo(i - 1);
            }
            break;
        }
        }
    }, UiAction::Cursor::Keep);
    // The store failed: the control goes back to what the field holds, and no edit is announced.
    if (!stored) {
        show(b);
        return;
    }
    if (!readable)
        return;
    emit fieldEdited(b.field);
}
