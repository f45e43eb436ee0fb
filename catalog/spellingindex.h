#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

// Spelling help for the product searches: the words of a catalogue's products, and for a typed
// word that is in none of them, the catalogue words it was most likely meant to be. Words are
// compared without accents and case, by edit distance and by the sound-alike spellings clerks
// mix up in Portuguese. No widget, no database: the index is filled by whoever reads the rows.
namespace Spelling {

// Upper-case without accents ("maçaranduba" -> "MACARANDUBA"), as the accent-insensitive search
// compares text.
QString Fold(QStringView text);

// A key under which sound-alike spellings meet: ç/ss/s/c(e,i)/z, x/ch, y/i, ph/f, qu/c/k,
// g(e,i)/j, a silent h, doubled letters and a final n/m ("MASSARANDUBA" and "MAÇARANDUBA" give
// the same key).
QString SoundKey(QStringView text);

// Insertions, deletions, substitutions and swaps of two neighbours between a and b; any value
// above `max` comes back as max + 1.
int Distance(QStringView a, QStringView b, int max);

// The most edits a typed word of this many letters may be away from a catalogue word.
int AllowedEdits(int letters);
}

class SpellingIndex
{
public:
    // Which products a search lists: the word counts are kept apart by status.
    enum Status { Active = 0, Inactive = 1 };

    struct Suggestion
    {
        QString text;         // the typed text with each corrected word in the catalogue's spelling
        QStringList replaced; // the catalogue words put in, in the order of the text
    };

    // Fills an index from products' texts, one product at a time.
    class Builder
    {
    public:
        // The texts of one product and its codes. Each word counts once per product.
        void addProduct(const QString &description, const QString &name, Status status,
                        const QString &reference = QString(), const QString &barcode = QString());
        SpellingIndex finish();
        int products() const { return m_products; }
        // The index is of texts a search matches from their start (the first word of a description
        // searched by "TEXT%"): a word then finds only a word it begins.
        void setFromStart(bool on) { m_fromStart = on; }

    private:
        void addText(const QString &text);
        void addCode(const QString &code);
        int wordFor(const QString &token);

        struct Token
        {
            int word = -1;              // a catalogue word, or
            std::vector<int> fragments; // the letter runs of a token that holds digits or signs
        };
        QHash<QString, int> m_tokenIds; // the text of a token as read -> its entry in m_tokens
        std::vector<Token> m_tokens;
        QHash<QString, int> m_wordIds;     // folded word -> index
        QHash<QString, int> m_fragmentIds; // folded letter run -> index
        std::vector<QString> m_wordFolded, m_wordShown;
        std::vector<std::array<int, 2>> m_wordCounts;
        std::vector<QString> m_fragments;
        std::vector<uint8_t> m_fragmentStatus;
        QSet<QString> m_codes;
        std::vector<int> m_seenWords, m_seenFragments;
        int m_products = 0;
        bool m_fromStart = false;
    };

    SpellingIndex() = default;

    bool isEmpty() const { return m_words.empty(); }
    int wordCount() const { return int(m_words.size()); }
    int productCount() const { return m_products; }
    // Heap the index holds, roughly.
    size_t bytesUsed() const;

    // Whether the accent-insensitive search for this one word (no blank) can list a product of
    // that status: it lies inside some word of their texts. Words with digits or signs, codes,
    // and words under three letters always can, as far as this index knows.
    bool finds(const QString &word, Status status) const;
    // Whether no product of that status can match the typed text by its words: some plain word
    // of it lies in no product's text.
    bool findsNothing(const QString &typed, Status status) const;

    // Up to `max` corrected texts for typed text, best first: each word that finds nothing is
    // replaced by the nearest catalogue words of products of that status (fewest edits, sound-alike
    // spellings first; more products first among equals). Empty when no word needs one, or when a
    // word that needs one has none.
    // With `leading`, the first word is taken as the start of the text and looked up there.
    QList<Suggestion> suggest(const QString &typed, Status status, int max = 3,
                              const SpellingIndex *leading = nullptr) const;
    // The same, the corrected texts only, as the windows offer them.
    QStringList suggestedTexts(const QString &typed, Status status, int max = 3,
                               const SpellingIndex *leading = nullptr) const;

    // The catalogue words nearest to one word, best first (at most `max`).
    QStringList nearest(const QString &word, Status status, int max = 3) const;

private:
    // A word's three spellings lie in one shared buffer: a 100k-product catalogue has tens of
    // thousands of words, and a string of its own each would cost three allocations a word.
    struct Word
    {
        uint32_t foldedAt = 0, keyAt = 0, shownAt = 0;
        uint8_t foldedLength = 0, keyLength = 0, shownLength = 0;
        uint32_t foldedLetters = 0, keyLetters = 0; // which of A..Z occur: a cheap first test
        int count[2] = {0, 0};
    };
    QStringView foldedOf(const Word &w) const { return QStringView(m_text).mid(w.foldedAt, w.foldedLength); }
    QStringView keyOf(const Word &w) const { return QStringView(m_text).mid(w.keyAt, w.keyLength); }
    // Upper case, with the accents the catalogue writes.
    QStringView shownOf(const Word &w) const { return QStringView(m_text).mid(w.shownAt, w.shownLength); }
    struct Candidate
    {
        int word;
        double cost;
    };
    std::vector<Candidate> candidates(const QString &folded, const QString &key, Status status, int max) const;
    bool isPlainWord(const QString &folded) const;

    std::vector<Word> m_words;
    QString m_text; // every word's spellings, one after the other
    std::vector<QString> m_fragments;      // letter runs of tokens with digits or signs ("18MM" -> "MM")
    std::vector<uint8_t> m_fragmentStatus; // bit per status
    QSet<QString> m_codes;                 // references and barcodes made of letters only, folded
    int m_products = 0;
    bool m_fromStart = false;
};
