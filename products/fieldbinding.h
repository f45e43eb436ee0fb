#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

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
    // Shows the current row's values in every control.
    void refresh();
    // Writes a control's text into its field now (an edit box that still has the focus).
    void store(QWidget *control);
    bool editing() const;

    // Text of a real number as the boxes show it, and its reading back (machine's separators).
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
    };
    void show(const Binding &b);
    void fillLookup(const Binding &b);
    void write(const Binding &b);
    Binding *find(QWidget *w);

    ClientDataSet *m_ds;
    QList<Binding> m_bindings;
    bool m_showing = false;
};
