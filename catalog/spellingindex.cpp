/*
 * Builds a word index from product texts and works out which catalogue words a misspelt search was
 * meant to contain. Builder cuts the texts into tokens, keeps them as plain words or letter
 * fragments, and finish() packs the words' three spellings into one shared buffer. On a query,
 * finds() decides whether a typed word needs help; candidates() then scores the indexed words by
 * edit distance and sound key, and suggest() combines the best options into whole texts. Stored
 * and typed words pass through the same Fold and SoundKey, so an index built before a change to
 * either must be rebuilt.
 */
#include "catalog/spellingindex.h"
#include <algorithm>
#include <climits>
#include <bit>

namespace Spelling {
namespace {
// Folded form of every character up to Latin Extended-B, worked out once: most text is there,
// and decomposing each character of a 100k-product catalogue would cost more than the rest.
struct FoldTable
{
    QString folded[0x250];
    FoldTable()
    {
        for (char16_t c = 0; c < 0x250; ++c)
            folded[c] = foldSlow(QChar(c));
    }
    // Splits the character into base letter and combining marks and drops the marks, so Ç gives C.
    // The result can be longer than one character, which is why the table holds strings.
    static QString foldSlow(QChar c)
    {
        if (c.unicode() < 0x80)
            return QString(c.toUpper());
        // These letters have no canonical decomposition, so the normalization below would leave
        // them as they are; they are spelt out by hand.
        switch (c.unicode()) {
        case 0x00DF: return QStringLiteral("SS"); // ß
        case 0x00C6: case 0x00E6: return QStringLiteral("AE");
        case 0x0152: case 0x0153: return QStringLiteral("OE");
        case 0x00D8: case 0x00F8: return QStringLiteral("O");
        default: break;
        }
        const QString decomposed = QString(c).normalized(QString::NormalizationForm_D);
        QString out;
        for (QChar d : decomposed)
            if (d.category() != QChar::Mark_NonSpacing)
                out += d.toUpper();
        // A character that is itself a combining mark leaves nothing after the loop; it is kept,
        // so no character folds to an empty string.
        return out.isEmpty() ? QString(c.toUpper()) : out;
    }
};
const FoldTable &foldTable()
{
    // Built on the first call that needs it and only read afterwards; the language makes this
    // initialization run once even with several threads.
    static const FoldTable table;
    return table;
}

// One bit per letter, A in bit 0 up to Z in bit 25. Repeats count once and other characters are
// ignored: "CASA" sets bits 0, 2 and 18, giving 0x40005.
uint32_t lettersOf(QStringView s)
{
    uint32_t m = 0;
    for (QChar c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            m |= 1u << (c.unicode() - 'A');
    return m;
}
}

QString Fold(QStringView text)
{
    QString out;
    out.reserve(text.size());
    // Pure ASCII text has no accents to remove, so upper case is enough and the table is neither
    // built nor read.
    bool plain = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        for (QChar c : text)
            out += c.toUpper();
        return out;
    }
    const FoldTable &table = foldTable();
    for (QChar c : text) {
        if (c.unicode() < 0x250)
            out += table.folded[c.unicode()];
        else
            out += FoldTable::foldSlow(c);
    }
    return out;
}

// Reads the folded text left to right, looking one or two letters ahead, and emits one letter per
// sound. "QUEIJO" gives "KEIJO": Q becomes K and the U before E is skipped.
QString SoundKey(QStringView text)
{
    // The cedilla carries the sound: Ç is an S before the accents go.
    QString upper = text.toString().toUpper();
    upper.replace(QChar(0x00C7), QLatin1Char('S'));
    const QString s = Fold(upper);
    QString out;
    out.reserve(s.size());
    // Compares with the last letter emitted, not the last one read, so different spellings of one
    // sound collapse too: in "ACQUA" both C and Q give K, and only one K stays.
    const auto push = [&](QChar c) {
        if (out.isEmpty() || out.back() != c)
            out += c;
    };
    const int n = int(s.size());
    // Past the end this gives a null character, which equals none of the letters tested, so the
    // look-ahead needs no bounds check of its own.
    const auto at = [&](int i) { return i < n ? s[i] : QChar(); };
    const auto frontVowel = [&](int i) {
        const QChar c = at(i);
        return c == QLatin1Char('E') || c == QLatin1Char('I') || c == QLatin1Char('Y');
    };
    for (int i = 0; i < n; ++i) {
        const QChar c = s[i];
        switch (c.unicode()) {
        case 'P':
            if (at(i + 1) == QLatin1Char('H')) {
                push(QLatin1Char('F'));
                ++i;
            } else {
                push(c);
            }
            break;
        case 'C':
            if (at(i + 1) == QLatin1Char('H')) {
                push(QLatin1Char('X'));
                ++i;
            } else {
                // Also covers a C at the end of the text, which has no vowel after it and becomes
                // K.
                push(frontVowel(i + 1) ? QLatin1Char('S') : QLatin1Char('K'));
            }
            break;
        case 'S':
            if (at(i + 1) == QLatin1Char('H')) {
                push(QLatin1Char('X'));
                ++i;
            } else if (at(i + 1) == QLatin1Char('C') && frontVowel(i + 2)) {
                push(QLatin1Char('S')); // "nascer", "naser"
                ++i;
            } else {
                push(c);
            }
            break;
        case 'Q':
            push(QLatin1Char('K'));
            if (at(i + 1) == QLatin1Char('U') && frontVowel(i + 2))
                ++i;
            break;
        case 'G':
            push(frontVowel(i + 1) ? QLatin1Char('J') : c);
            break;
        case 'Z': push(QLatin1Char('S')); break;
        case 'Y': push(QLatin1Char('I')); break;
        case 'W': push(QLatin1Char('V')); break;
        case 'H': break; // silent ("hidraulico", "idraulico"); CH, SH, PH are taken above
        case 'N':
            // Only the last letter of the whole text counts as final, so "HIFEN" gives "IFEM" but
            // the N in "PRANCHA" stays.
            push(i == n - 1 ? QLatin1Char('M') : c);
            break;
        default:
            push(c);
        }
    }
    return out;
}

// Fills the edit-distance table row by row, keeping three rows, and gives up as soon as the result
// must exceed max. Callers can therefore only rely on the exact value up to max.
int Distance(QStringView a, QStringView b, int max)
{
    const int n = int(a.size()), m = int(b.size());
    // Each insertion or deletion changes the length by one, so the difference in length is already
    // a lower bound on the edits.
    if (std::abs(n - m) > max)
        return max + 1;
    if (n == 0 || m == 0)
        return std::min(std::max(n, m), max + 1);
    // Three rows of the table: the swap of two neighbours looks two rows back.
    constexpr int Cap = 64;
    // A row needs m + 1 cells, so b may have 63 letters at most. Longer texts are reported as too
    // far apart, whatever they contain.
    if (n >= Cap || m >= Cap)
        return max + 1;
    int rows[3][Cap];
    int *prev2 = rows[0], *prev = rows[1], *cur = rows[2];
    // Row 0: turning an empty prefix of a into j letters of b takes j insertions.
    for (int j = 0; j <= m; ++j)
        prev[j] = j;
    for (int i = 1; i <= n; ++i) {
        cur[0] = i;
        int rowMin = cur[0];
        for (int j = 1; j <= m; ++j) {
            // The three ways to reach a cell are deleting a letter of a, inserting one of b, or
            // pairing the two letters, which is free when they are equal.
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            // Two crossed neighbours cost one edit instead of two, so "PERGO" is 1 away from
            // "PREGO". The test on i also keeps prev2 from being read in the first pass, when it
            // is not filled yet.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, prev2[j - 2] + 1);
            cur[j] = v;
            rowMin = std::min(rowMin, v);
        }
        // No later row can fall below this row's minimum. That holds for the swap too, because its
        // value is never less than the cell diagonally before it in the row it skips.
        if (rowMin > max)
            return max + 1;
        // Rotates the row pointers so that the oldest row is overwritten next. After the last pass
        // prev holds row n, which is why the result is read from prev.
        int *t = prev2;
        prev2 = prev;
        prev = cur;
        cur = t;
    }
    return std::min(prev[m], max + 1);
}

// "PREGO" with five letters allows 1 edit, "PARAFUSO" with eight allows 2. candidates() also
// derives its length and letter-mask limits from this value.
int AllowedEdits(int letters) { return letters <= 5 ? 1 : 2; }
}

// ---------------------------------------------------------------- building

namespace {
// Accented letters count as letters here; an empty text does not pass.
bool allLetters(QStringView s)
{
    for (QChar c : s)
        if (!c.isLetter())
            return false;
    return !s.isEmpty();
}

// Shorter tokens are stored as fragments by wordFor, ignored by addCode, and taken as found when
// typed.
constexpr int MinWordLetters = 3;
}

// Returns the token's entry in m_tokens, not a word index. The entry holds either a word index or
// the letter runs of a token that is no plain word.
int SpellingIndex::Builder::wordFor(const QString &token)
{
    // A token is looked at once; afterwards only its text is hashed.
    const auto known = m_tokenIds.constFind(token);
    if (known != m_tokenIds.constEnd())
        return *known;
    Token t;
    if (token.size() >= MinWordLetters && allLetters(token)) {
        const QString folded = Spelling::Fold(token);
        const QString shown = token.toUpper();
        // Tokens are keyed by their text as read and words by their folded form, so "Prego" and
        // "PREGO" are two tokens sharing one word.
        auto w = m_wordIds.constFind(folded);
        if (w == m_wordIds.constEnd()) {
            // The new index is the size before the pushes below; folded, shown and count vectors
            // run in parallel and must grow together.
            w = m_wordIds.insert(folded, int(m_wordFolded.size()));
            m_wordFolded.push_back(folded);
            m_wordShown.push_back(shown);
            m_wordCounts.push_back({0, 0});
        } else if (shown != m_wordShown[*w] && m_wordShown[*w] == folded) {
            // The catalogue writes the word both ways: show it with its accents.
            m_wordShown[*w] = shown;
        }
        t.word = *w;
    } else {
        // Digits or signs inside ("2,5X30", "18MM", "D'AGUA"): never offered, but its letters still
        // let a typed word find the product.
        const QString folded = Spelling::Fold(token);
        int start = -1;
        // Goes one step past the end, where letter is false, so a run reaching the last character
        // is closed as well: in "18MM" the run starts at 2 and is stored at i = 4 as "MM".
        for (int i = 0; i <= folded.size(); ++i) {
            const bool letter = i < folded.size() && folded[i].isLetter();
            if (letter && start < 0)
                start = i;
            if (!letter && start >= 0) {
                const QString run = folded.mid(start, i - start);
                auto f = m_fragmentIds.constFind(run);
                if (f == m_fragmentIds.constEnd()) {
                    f = m_fragmentIds.insert(run, int(m_fragments.size()));
                    m_fragments.push_back(run);
                    m_fragmentStatus.push_back(0);
                }
                t.fragments.push_back(*f);
                start = -1;
            }
        }
    }
    // A token with no letters, such as "2,5", is stored too, with neither word nor fragments, so
    // it is not examined again.
    const int id = int(m_tokens.size());
    m_tokens.push_back(std::move(t));
    m_tokenIds.insert(token, id);
    return id;
}

void SpellingIndex::Builder::addText(const QString &text)
{
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        int end = i;
        while (end < n && !text[end].isSpace())
            ++end;
        // Signs around a word ("(DESATIVADO)", "PREGO,") are no part of it.
        int b = i, e = end;
        while (b < e && !text[b].isLetterOrNumber())
            ++b;
        while (e > b && !text[e - 1].isLetterOrNumber())
            --e;
        // A token made only of signs, such as a lone dash, has shrunk to nothing and is passed
        // over.
        if (e > b) {
            // The reference points into m_tokens, which the next wordFor call may reallocate, so
            // its contents are copied out before the loop goes on.
            const Token &t = m_tokens[wordFor(text.mid(b, e - b))];
            if (t.word >= 0)
                m_seenWords.push_back(t.word);
            for (int f : t.fragments)
                m_seenFragments.push_back(f);
        }
        i = end;
    }
}

// Codes with digits or signs need no entry, because isPlainWord already rejects such typed words.
// Codes are kept without a status, so they count for active and inactive searches alike.
void SpellingIndex::Builder::addCode(const QString &code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.size() >= MinWordLetters && allLetters(trimmed))
        m_codes.insert(Spelling::Fold(trimmed));
}

void SpellingIndex::Builder::addProduct(const QString &description, const QString &name, Status status,
                                        const QString &reference, const QString &barcode)
{
    // Both texts of the product collect into the same lists, so these are cleared once here and
    // not between the two addText calls.
    m_seenWords.clear();
    m_seenFragments.clear();
    addText(description);
    addText(name);
    // Sorting puts repeats side by side, as std::unique needs. A word in both description and name
    // then raises the product count by one, not two.
    std::sort(m_seenWords.begin(), m_seenWords.end());
    m_seenWords.erase(std::unique(m_seenWords.begin(), m_seenWords.end()), m_seenWords.end());
    for (int w : m_seenWords)
        ++m_wordCounts[w][status];
    // Sets bit 0 for active and bit 1 for inactive, so a run seen in both ends at 3. Setting a bit
    // twice changes nothing, hence no removal of repeats here.
    for (int f : m_seenFragments)
        m_fragmentStatus[f] |= uint8_t(1u << status);
    if (!reference.isEmpty())
        addCode(reference);
    if (!barcode.isEmpty())
        addCode(barcode);
    ++m_products;
}

// Moves the tables into the index and then resets the builder, including its from-start setting,
// which must be set again before it is reused.
SpellingIndex SpellingIndex::Builder::finish()
{
    SpellingIndex index;
    // Longer words than this are no words a clerk types; they are kept out of the buffer's offsets.
    constexpr qsizetype Longest = 60;
    index.m_words.reserve(m_wordFolded.size());
    qsizetype chars = 0;
    // Only a reservation, counting three spellings about as long as the folded one; squeeze()
    // below gives back what is not used.
    for (size_t i = 0; i < m_wordFolded.size(); ++i)
        chars += m_wordFolded[i].size() * 3;
    index.m_text.reserve(chars);
    for (size_t i = 0; i < m_wordFolded.size(); ++i) {
        const QString &folded = m_wordFolded[i];
        const QString &shown = m_wordShown[i];
        // Made from the shown spelling because folding loses the cedilla: "MAÇARANDUBA" gives
        // "MASARANDUBA", whereas its folded form would give "MAKARANDUBA".
        const QString key = Spelling::SoundKey(shown);
        // The limit keeps lengths within their uint8_t fields and below the 64 letters at which
        // Distance gives up.
        if (folded.size() > Longest || shown.size() > Longest || key.size() > Longest)
            continue;
        Word w;
        // Each offset is the buffer's size just before its spelling is appended, so offset and
        // append must stay in this order.
        w.foldedAt = uint32_t(index.m_text.size());
        w.foldedLength = uint8_t(folded.size());
        index.m_text += folded;
        w.keyAt = uint32_t(index.m_text.size());
        w.keyLength = uint8_t(key.size());
        index.m_text += key;
        w.shownAt = uint32_t(index.m_text.size());
        w.shownLength = uint8_t(shown.size());
        index.m_text += shown;
        w.foldedLetters = Spelling::lettersOf(folded);
        w.keyLetters = Spelling::lettersOf(key);
        w.count[0] = m_wordCounts[i][0];
        w.count[1] = m_wordCounts[i][1];
        index.m_words.push_back(w);
    }
    index.m_text.squeeze();
    index.m_fragments = std::move(m_fragments);
    index.m_fragmentStatus = std::move(m_fragmentStatus);
    index.m_codes = std::move(m_codes);
    index.m_products = m_products;
    index.m_fromStart = m_fromStart;
    *this = Builder();
    return index;
}

size_t SpellingIndex::bytesUsed() const
{
    // Counts two bytes per UTF-16 unit of capacity plus a flat allowance; codes further down are
    // charged a flat amount each, whatever their length.
    const auto text = [](const QString &s) { return size_t(s.capacity()) * 2 + 32; };
    size_t bytes = m_words.capacity() * sizeof(Word) + text(m_text);
    for (const QString &f : m_fragments)
        bytes += sizeof(QString) + text(f) + 1;
    bytes += size_t(m_codes.size()) * 64;
    return bytes;
}

// ---------------------------------------------------------------- asking

bool SpellingIndex::isPlainWord(const QString &folded) const
{
    // Expects text already folded, since accented or lower-case letters would fail the A to Z test
    // below.
    if (folded.size() < MinWordLetters)
        return false;
    for (QChar c : folded)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return false; // digits, signs, the search's own wildcards
    // A typed word equal to a whole code may be a search for that code, so it is not treated as a
    // spelling to correct.
    return !m_codes.contains(folded);
}

// Scans the words and then the fragments until one contains the typed word. True also covers words
// that are not plain, which this index cannot judge.
bool SpellingIndex::finds(const QString &word, Status status) const
{
    const QString folded = Spelling::Fold(word);
    if (!isPlainWord(folded))
        return true;
    // In a from-start index "FUSO" does not match "PARAFUSO"; otherwise it does, because it lies
    // inside.
    const auto inside = [&](QStringView text) {
        return text.size() >= folded.size() && (m_fromStart ? text.startsWith(folded) : text.contains(folded));
    };
    // A word used only by products of the other status has a count of 0 here and does not make the
    // search succeed.
    for (const Word &w : m_words)
        if (w.count[status] > 0 && inside(foldedOf(w)))
            return true;
    const uint8_t bit = uint8_t(1u << status);
    for (size_t i = 0; i < m_fragments.size(); ++i)
        if ((m_fragmentStatus[i] & bit) && inside(m_fragments[i]))
            return true;
    return false;
}

bool SpellingIndex::findsNothing(const QString &typed, Status status) const
{
    // One failing word is enough, as each has to match; blank text has no words and gives false.
    for (const QString &word : typed.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (!finds(word, status))
            return true;
    return false;
}

// Scores each word of that status by up to three comparisons and keeps the cheapest: d for whole
// spellings, d + 0.5 for sound keys, d + 0.75 for the start of a longer word.
std::vector<SpellingIndex::Candidate> SpellingIndex::candidates(const QString &folded, const QString &key,
                                                                Status status, int max) const
{
    const int allowed = Spelling::AllowedEdits(int(folded.size()));
    const uint32_t typedLetters = Spelling::lettersOf(folded);
    const uint32_t typedKeyLetters = Spelling::lettersOf(key);
    std::vector<Candidate> found;
    for (int i = 0; i < int(m_words.size()); ++i) {
        const Word &w = m_words[i];
        if (w.count[status] == 0)
            continue;
        const QStringView wordFolded = foldedOf(w), wordKey = keyOf(w);
        // Marks a word that no comparison has accepted; real costs stay at 2.75 or less, as at
        // most two edits are allowed.
        double cost = 99;
        // The whole word: each edit changes at most two of the letters that occur.
        if (std::abs(int(wordFolded.size()) - int(folded.size())) <= allowed
            && std::popcount(typedLetters ^ w.foldedLetters) <= 2 * allowed) {
            const int d = Spelling::Distance(folded, wordFolded, allowed);
            if (d <= allowed)
                cost = d;
        }
        // Spelt as it sounds: the swaps cost less than an edit.
        if (cost > 0.5 && std::abs(int(wordKey.size()) - int(key.size())) <= allowed
            && std::abs(int(wordFolded.size()) - int(folded.size())) <= allowed
            && std::popcount(typedKeyLetters ^ w.keyLetters) <= 2 * allowed) {
            // "MASSARANDUBA" is 2 edits from "MACARANDUBA", but both sound keys are "MASARANDUBA",
            // so the cost drops from 2 to 0.5.
            const int d = Spelling::Distance(key, wordKey, allowed);
            if (d <= allowed)
                cost = std::min(cost, d + 0.5);
        }
        // The start of a longer word, as the search matches inside words ("massarand").
        // (A start misspelt in its first sound is taken for another word.)
        if (cost > 1 && folded.size() >= 4 && wordFolded.size() > folded.size()
            && (wordFolded[0] == folded[0] || (!key.isEmpty() && wordKey.startsWith(key[0])))
            && std::popcount(typedLetters & ~w.foldedLetters) <= allowed) {
            // "MASSARAND" is compared with "MACARANDU", the same number of letters, and is 3 edits
            // away where 2 are allowed. The keys then decide: "MASARAND" begins "MASARANDUBA", so
            // d is 0 and the cost 0.75.
            int d = Spelling::Distance(folded, wordFolded.left(folded.size()), allowed);
            if (d > allowed && wordKey.size() > key.size())
                d = Spelling::Distance(key, wordKey.left(key.size()), allowed);
            if (d <= allowed)
                cost = std::min(cost, d + 0.75);
        }
        if (cost < 99)
            found.push_back({i, cost});
    }
    // Equal costs go to the word in more products, then to alphabetical order, so the result does
    // not depend on the order in which products were read.
    std::sort(found.begin(), found.end(), [&](const Candidate &a, const Candidate &b) {
        if (a.cost != b.cost)
            return a.cost < b.cost;
        const int ca = m_words[a.word].count[status], cb = m_words[b.word].count[status];
        if (ca != cb)
            return ca > cb;
        return shownOf(m_words[a.word]) < shownOf(m_words[b.word]);
    });
    if (int(found.size()) > max)
        found.resize(max);
    return found;
}

// Does not ask finds() first, so a word the catalogue already has for that status comes back
// itself, at cost 0, ahead of its neighbours.
QStringList SpellingIndex::nearest(const QString &word, Status status, int max) const
{
    QStringList out;
    const QString folded = Spelling::Fold(word);
    if (!isPlainWord(folded))
        return out;
    for (const Candidate &c : candidates(folded, Spelling::SoundKey(word), status, max))
        out << shownOf(m_words[c.word]).toString();
    return out;
}

QStringList SpellingIndex::suggestedTexts(const QString &typed, Status status, int max,
                                          const SpellingIndex *leading) const
{
    QStringList texts;
    for (const Suggestion &s : suggest(typed, status, max, leading))
        texts << s.text;
    return texts;
}

// Collects a piece for each word that finds nothing, tries combinations of their options, and
// rebuilds the text around them. Words that are found get no piece and stay as typed.
QList<SpellingIndex::Suggestion> SpellingIndex::suggest(const QString &typed, Status status, int max,
                                                        const SpellingIndex *leading) const
{
    // The words of the text with where they stand, so the rest of it is kept as typed.
    struct Option
    {
        QString shown;
        double cost;
        int count;
    };
    struct Piece
    {
        // Positions in the typed text, not in its folded form, which may differ in length.
        int start, length;
        std::vector<Option> options;
    };
    std::vector<Piece> pieces;
    const int n = int(typed.size());
    for (int i = 0; i < n;) {
        while (i < n && typed[i] == QLatin1Char(' '))
            ++i;
        const int start = i;
        while (i < n && typed[i] != QLatin1Char(' '))
            ++i;
        // Only blanks were left at the end of the text.
        if (i == start)
            break;
        const QString word = typed.mid(start, i - start);
        // A blank before it would be a wildcard of the search: only a word at the very start is.
        const SpellingIndex &in = leading && start == 0 ? *leading : *this;
        if (in.finds(word, status))
            continue;
        std::vector<Option> options;
        // Word indexes belong to the index that produced them, so spelling and count are read from
        // in, which may be the leading one.
        for (const Candidate &c : in.candidates(Spelling::Fold(word), Spelling::SoundKey(word), status, max))
            options.push_back({in.shownOf(in.m_words[c.word]).toString(), c.cost, in.m_words[c.word].count[status]});
        // Every word of the text must match: one that finds nothing and has no correction leaves
        // nothing the text could find, corrected or not.
        if (options.empty())
            return {};
        pieces.push_back({start, i - start, std::move(options)});
    }
    if (pieces.empty())
        return {};
    // A few words wrong at once at most; further ones keep their best option.
    struct Choice
    {
        std::vector<int> pick;
        double cost;
        // The smallest product count among the picked words, used to rank combinations of equal
        // cost.
        int weakest;
    };
    std::vector<Choice> choices;
    std::vector<int> pick(pieces.size(), 0);
    // With three options per word this gives at most 27 combinations, however many words are
    // wrong.
    const size_t varied = std::min<size_t>(pieces.size(), 3);
    for (;;) {
        Choice c{pick, 0, INT_MAX};
        for (size_t p = 0; p < pieces.size(); ++p) {
            const Option &o = pieces[p].options[pick[p]];
            c.cost += o.cost;
            c.weakest = std::min(c.weakest, o.count);
        }
        choices.push_back(std::move(c));
        // Counts up like an odometer, first piece fastest: with 2 and 3 options the picks run 0,0
        // then 1,0 then 0,1 and so on to 1,2. When the last varied piece wraps, all combinations
        // have been listed.
        size_t p = 0;
        while (p < varied && ++pick[p] >= int(pieces[p].options.size()))
            pick[p++] = 0;
        if (p == varied)
            break;
    }
    // A stable sort keeps full ties in the order listed above, which starts from the best option
    // of each piece.
    std::stable_sort(choices.begin(), choices.end(), [](const Choice &a, const Choice &b) {
        if (a.cost != b.cost)
            return a.cost < b.cost;
        return a.weakest > b.weakest;
    });
    QList<Suggestion> out;
    for (const Choice &c : choices) {
        if (out.size() >= max)
            break;
        Suggestion s;
        int from = 0;
        // Copies the typed text between pieces unchanged, blanks included, so "prego massaranduba"
        // can become "prego MAÇARANDUBA". The pieces must be in text order for from to move
        // forward.
        for (size_t p = 0; p < pieces.size(); ++p) {
            const QString &shown = pieces[p].options[c.pick[p]].shown;
            s.text += typed.mid(from, pieces[p].start - from) + shown;
            s.replaced << shown;
            from = pieces[p].start + pieces[p].length;
        }
        s.text += typed.mid(from);
        out << s;
    }
    return out;
}
