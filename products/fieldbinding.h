#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariant>

class ClientDataSet;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

// Binds edit boxes, check boxes and pick lists to the fields of a dataset's current row.
// Controls write into the row only while it is in editing or insertion; refresh() shows the row.
class FieldBinding : public QObject
{
    Q_OBJECT
public:
    explicit FieldBinding(ClientDataSet *ds, QObject *parent = nullptr);

    void bindEdit(QLineEdit *edit, const QString &field, bool upperCase = false);
    void bindCheck(QCheckBox *box, const QString &field, const QString &checked, const QString &unchecked);
    // A list of fixed texts; only its items can be chosen.
    void bindPickList(QComboBox *combo, const QString &field, const QStringList &items);
    // A list of the rows of `list`: stores `keyField`, shows `listFields` (the first in the box).
    // The list dataset is kept positioned on the chosen key.
    void bindLookup(QComboBox *combo, const QString &field, ClientDataSet *list, const QString &keyField,
                    const QStringList &listFields);

    // Fills every list box again from its list.
    void reloadLookups();
    // Shows the current row's values in every control. A number box whose text cannot be read
    // keeps that text (and its mark) so the user can correct it; reload() drops it too.
    void refresh();
    void reload();
    // Writes a control's text into its field now (an edit box that still has the focus).
    void store(QWidget *control);
    bool editing() const;

    // False while a number box holds text that cannot be read as a number.
    bool readable(QWidget *control) const;
    // The first such box, in the order the controls were bound; nullptr when none.
    QLineEdit *firstUnreadable() const;
    // What the user is told about that box.
    QString unreadableMessage(QLineEdit *edit) const;

    // Text of a real number as the boxes show it, and its reading back: the machine's decimal
    // separator, no digit grouping (with it, "0.125" under a comma locale would read as 125).
    static QString realText(double v);
    static bool parseReal(const QString &text, double *v);

signals:
    void fieldEdited(const QString &field);

private:
    enum class Kind { Edit, Check, PickList, Lookup };
    struct Binding
    {
        Kind kind;
        QPointer<QWidget> widget;
        QString field;
        QString checked, unchecked;
        ClientDataSet *list = nullptr;
        QString keyField;
        QStringList listFields;
        bool upperCase = false;
        mutable QVariant shown; // the field's value when the box last showed it
    };
    void show(const Binding &b);
    void fillLookup(const Binding &b);
    void write(const Binding &b);
    Binding *find(QWidget *w);
    const Binding *find(QWidget *w) const;
    void markUnreadable(QLineEdit *edit, bool unreadable);

    ClientDataSet *m_ds;
    QList<Binding> m_bindings;
    QSet<QWidget *> m_unreadable;
    bool m_showing = false;
};
