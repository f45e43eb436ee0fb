/*
 * Keeps up to three texts in m_texts and shows them as links numbered from 1. A clicked link and
 * an Alt+digit key both come down to an index into that list, and chosen carries the text found
 * there. offer() replaces the list, the label and the tooltip together, so a pick refers to what
 * is on show.
 */
#include "app/suggestionlabel.h"
#include <QKeyEvent>

SuggestionLabel::SuggestionLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::NoFocus);
    setMinimumHeight(fontMetrics().height() + 4);
    setStyleSheet(QStringLiteral("SuggestionLabel { color: #8a4b00; }"));
    // Link "2" gives index 1; a link that is no number converts to 0, hence -1, and is ignored.
    connect(this, &QLabel::linkActivated, this, [this](const QString &link) {
        const int n = link.toInt() - 1;
        if (n >= 0 && n < m_texts.size())
            emit chosen(m_texts[n]);
    });
}

void SuggestionLabel::offer(const QStringList &texts)
{
    if (texts.isEmpty() && m_texts.isEmpty() && text().isEmpty())
        return;
    m_texts = texts.mid(0, 3);
    if (m_texts.isEmpty()) {
        clear();
        setToolTip(QString());
        return;
    }
    QStringList links, keys;
    for (int i = 0; i < m_texts.size(); ++i) {
        // The text goes in last, so a "%1" inside it is not taken for a placeholder, and escaped,
        // so a "<" in it is not read as markup.
        links << QStringLiteral("<a href=\"%1\" style=\"color:#0b5cad;\"><b>%2</b></a>")
                     .arg(i + 1)
                     .arg(m_texts[i].toHtmlEscaped());
        keys << QStringLiteral("Alt+%1: %2").arg(i + 1).arg(m_texts[i]);
    }
    QString offered = links.last();
    // Three texts read "A, B ou C", a single one just "A".
    if (links.size() > 1)
        offered = QStringList(links.mid(0, links.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" ou ") + offered;
    setText(QStringLiteral("Você quis dizer: ") + offered + QLatin1Char('?'));
    setToolTip(keys.join(QLatin1Char('\n')));
    repaint(); // now: the search that follows may keep the window busy a moment
}

QString SuggestionLabel::plainText() const
{
    if (m_texts.isEmpty())
        return QString();
    QString offered = m_texts.last();
    if (m_texts.size() > 1)
        offered = QStringList(m_texts.mid(0, m_texts.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" ou ") + offered;
    return QStringLiteral("Você quis dizer: ") + offered + QLatin1Char('?');
}

bool SuggestionLabel::takeKey(const QKeyEvent *key)
{
    if (!(key->modifiers() & Qt::AltModifier) || key->key() < Qt::Key_1 || key->key() > Qt::Key_3)
        return false;
    const int n = key->key() - Qt::Key_1;
    // Alt+2 with one text offered is left unused for other handlers.
    if (n >= m_texts.size())
        return false;
    emit chosen(m_texts[n]);
    return true;
}
