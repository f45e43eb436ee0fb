#pragma once
#include <QLabel>
#include <QStringList>

class QKeyEvent;

// "Você quis dizer: MAÇARANDUBA?" under a search box: up to three corrected texts, each a link; a
// click or Alt+1..3 hands the chosen one back. Empty, it keeps its height so the window does not jump.
class SuggestionLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SuggestionLabel(QWidget *parent = nullptr);

    // Shows the texts (best first) and paints them at once; none clears the label.
    void offer(const QStringList &texts);
    void withdraw() { offer({}); }
    QStringList offered() const { return m_texts; }
    // The offer's text as the user reads it, without the links.
    QString plainText() const;

    // Alt+1..3 with that many texts offered: emits chosen and is true (the key is used).
    bool takeKey(const QKeyEvent *key);

signals:
    // The user picked one of the texts offered.
    void chosen(const QString &text);

private:
    QStringList m_texts;
};
