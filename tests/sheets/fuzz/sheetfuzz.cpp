// Mutation fuzzing of the spreadsheet readers, a tool run by hand (see run.sh), not a test.
// Each seed is mutated many times: a workbook entry by entry (its XML changed, then zipped
// again), any file byte by byte. Every mutated file is read with ReadFirstSheet; a SheetError is
// the expected way to refuse it, anything else is a finding and the file is kept.
#include "catalog/sheetreader.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <cstdio>
#include <unzip.h>
#include <zip.h>

namespace {

using Entries = QList<QPair<QByteArray, QByteArray>>;

// Reads the whole archive into memory as name and content pairs, in archive order. An entry that
// cannot be opened ends the walk and the ones before it are kept. The result is false for a file
// that is no zip or gives no entry, and main takes that as the sign to mutate by bytes alone.
bool unzipAll(const QString &path, Entries *out)
{
    unzFile uz = unzOpen64(QFile::encodeName(path).constData());
    if (!uz)
        return false;
    for (int rc = unzGoToFirstFile(uz); rc == UNZ_OK; rc = unzGoToNextFile(uz)) {
        char name[512];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(uz, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(uz) != UNZ_OK)
            break;
        QByteArray data;
        char buf[65536];
        int n;
        // The count is 0 at the end of the entry and negative on a read error, and both end the
        // loop.
        while ((n = unzReadCurrentFile(uz, buf, sizeof buf)) > 0)
            data.append(buf, n);
        unzCloseCurrentFile(uz);
        out->append({QByteArray(name), data});
    }
    unzClose(uz);
    return !out->isEmpty();
}

// Writes the entries in list order under the names given, even mutated ones. The result is that of
// closing the archive.
bool zipAll(const QString &path, const Entries &entries)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    for (const auto &e : entries) {
        zip_fileinfo info = {};
        // Deflate level 1 is the fastest one; size matters little for a file that is overwritten
        // on the next iteration.
        zipOpenNewFileInZip64(zf, e.first.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0);
        zipWriteInFileInZip(zf, e.second.constData(), unsigned(e.second.size()));
        zipCloseFileInZip(zf);
    }
    return zipClose(zf, nullptr) == ZIP_OK;
}

// Tokens that hostile or careless writers put in workbooks.
const char *const kTokens[] = {
    "r=\"A2147483647\"", "r=\"ZZZZZZZZ1\"", "r=\"XFD1048576\"", "r=\"A0\"", "r=\"-1\"", "t=\"s\"", "t=\"d\"", "t=\"b\"",
    "t=\"e\"", "t=\"str\"", "t=\"inlineStr\"", "t=\"n\"", "<v>abc</v>", "<v></v>", "<v>1e308</v>", "<v>-1</v>",
    "<v>99999999999</v>", "<f>A1</f>", "<c>", "</c>", "<row>", "</row>", "<row r=\"2147483647\">", "<si><t>x</t></si>",
    "../", "../../../../../", "/", "s=\"99999\"", "s=\"-1\"", "numFmtId=\"14\"", "<xf numFmtId=\"22\"/>",
    "<col min=\"1\" max=\"2147483647\" width=\"1\"/>", "date1904=\"1\"", "fullCalcOnLoad=\"1\"", "&amp;", "&#0;",
    "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>", "&b;", "\"", ";", ",", "\n",
    "\r", "\xEF\xBB\xBF", "\xC3\x28", "0.125", "12,5", "1.234,5",
};

// Works on its own copy of the data. One to four rounds follow each other, each on the result of
// the last, so different kinds of damage pile up in one file.
QByteArray mutate(QByteArray data, QRandomGenerator &rng)
{
    const int rounds = 1 + int(rng.bounded(4));
    for (int k = 0; k < rounds; ++k) {
        // Taken again in each round because the last one may have changed the length. With empty
        // data the position is 0 and only a token insertion can add anything.
        const int size = int(data.size());
        const int at = size ? int(rng.bounded(size)) : 0;
        switch (rng.bounded(6)) {
        case 0: // flip a byte
            if (size)
                data[at] = char(rng.bounded(256));
            break;
        case 1: // insert a token
            data.insert(at, kTokens[rng.bounded(int(sizeof kTokens / sizeof *kTokens))]);
            break;
        case 2: // delete a run
            // Removes 0 to 64 bytes and never runs past the end: with 10 bytes left the bound is
            // 11, so the length is 0 to 10.
            data.remove(at, int(rng.bounded(1 + qMin(size - at, 64))));
            break;
        case 3: { // duplicate a run, sometimes many times
            const QByteArray run = data.mid(at, int(rng.bounded(1 + qMin(size - at, 200))));
            // The copies go in before the original run, so 2 copies make three in a row. One time
            // in eight there are 2000, and a run of 200 bytes then adds 400000.
            data.insert(at, run.repeated(rng.bounded(8) == 0 ? 2000 : 2));
            break;
        }
        case 4: { // change a number
            // Looks for the first digit from the position on; if there is none the round changes
            // nothing. Only that digit is replaced, so the neighbours of a longer number stay
            // around the new value.
            int i = at;
            while (i < size && !(data[i] >= '0' && data[i] <= '9'))
                ++i;
            if (i < size)
                data.replace(i, 1, QByteArray::number(qint64(rng.generate64() >> rng.bounded(64))));
            break;
        }
        default: // swap a token for another
            // Takes the first token in table order that occurs at or after the position, not the
            // nearest one. The replacement is drawn from the same table and may be the same token.
            for (const char *t : kTokens) {
                const int p = int(data.indexOf(t, at));
                if (p >= 0) {
                    data.replace(p, int(qstrlen(t)), kTokens[rng.bounded(int(sizeof kTokens / sizeof *kTokens))]);
                    break;
                }
            }
        }
    }
    return data;
}

} // namespace

// One generator drives every choice, so the same seeds, arguments and FUZZ_ONLY repeat the same
// run. The exit code is 2 for wrong usage, 1 when there are findings and 0 otherwise.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        fprintf(stderr, "usage: %s SEEDS_DIR ITERATIONS_PER_SEED FINDINGS_DIR [RANDOM_SEED]\n", argv[0]);
        return 2;
    }
    const QDir seeds(args[1]);
    const int iterations = args[2].toInt();
    QDir findings(args[3]);
    findings.mkpath(QStringLiteral("."));
    QRandomGenerator rng(args.size() > 4 ? args[4].toUInt() : 1);
    int files = 0, refused = 0, read = 0, found = 0;
    QHash<QString, int> reasons;
    // FUZZ_ONLY="xlsx csv" limits the run to seeds with those suffixes.
    const QStringList only = qEnvironmentVariable("FUZZ_ONLY").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QFileInfo &seed : seeds.entryInfoList(QDir::Files, QDir::Name)) {
        if (!only.isEmpty() && !only.contains(seed.suffix()))
            continue;
        QFile f(seed.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Each iteration starts again from these bytes or from the entries, so mutations do not
        // build up from one file to the next.
        const QByteArray original = f.readAll();
        Entries entries;
        const bool isZip = unzipAll(seed.filePath(), &entries);
        for (int i = 0; i < iterations; ++i) {
            // One working file is overwritten by each iteration. If the reader crashes the
            // process, the input that did it is still there under this name.
            const QString path = findings.filePath(QStringLiteral("atual.") + seed.suffix());
            // Three in four workbook mutations damage the contents inside a sound zip; the fourth
            // damages the bytes of the zip itself.
            if (isZip && rng.bounded(4) != 0) {
                Entries changed = entries;
                auto &e = changed[int(rng.bounded(int(changed.size())))];
                e.second = mutate(e.second, rng);
                if (rng.bounded(10) == 0)
                    e.first = mutate(e.first, rng);
                zipAll(path, changed);
            } else {
                QFile out(path);
                out.open(QIODevice::WriteOnly | QIODevice::Truncate);
                out.write(mutate(original, rng));
            }
            ++files;
            SheetReadOptions o;
            // One read in three asks for a window: first row 1 to 5, up to four rows more, and two
            // columns that may both be 2.
            if (rng.bounded(3) == 0) {
                o.firstRow = 1 + int(rng.bounded(5));
                o.lastRow = o.firstRow + int(rng.bounded(5));
                o.columns = {1 + int(rng.bounded(4)), 2};
            }
            // One read in four gets very small limits, 1 to 200000 bytes and 1 to 40 cells, so
            // that ordinary seeds run into them too.
            if (rng.bounded(4) == 0) {
                o.maxExpandedBytes = 1 + rng.bounded(200000);
                o.maxCells = 1 + rng.bounded(40);
            }
            try {
                const SheetData s = ReadFirstSheet(path, o);
                // The texts are thrown away; the calls are there to run the formatting of damaged
                // values. What they throw is caught below like an error of the read.
                for (int r = 1; r <= qMin(s.rowCount(), 60); ++r)
                    for (int c = 1; c <= qMin(s.columnCount(), 30); ++c)
                        s.cellText(r, c, QLocale(QLocale::Portuguese, QLocale::Brazil));
                ++read;
            } catch (const SheetError &e) {
                ++refused;
                // Keeps what follows the quoted file name, then cuts at the first space from
                // position 18 on, so messages that differ only in their later words are counted
                // together. Without such a space the whole text stays.
                QString reason = e.message().section(QStringLiteral("\": "), 1);
                reason = reason.left(reason.indexOf(QLatin1Char(' '), 18));
                ++reasons[reason];
            } catch (const std::exception &e) {
                ++found;
                const QString keep = findings.filePath(QStringLiteral("achado-%1.%2").arg(found).arg(seed.suffix()));
                QFile::copy(path, keep);
                fprintf(stderr, "finding: %s from %s: %s\n", qPrintable(keep), qPrintable(seed.fileName()), e.what());
            }
        }
    }
    printf("%d mutated files: %d read, %d refused with a message, %d other findings\n", files, read, refused, found);
    // The count comes first in the pair so that the sort puts the most frequent reasons on top.
    QList<QPair<int, QString>> sorted;
    for (auto it = reasons.constBegin(); it != reasons.constEnd(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (const auto &r : sorted.mid(0, 15))
        printf("  %6d  %s\n", r.first, qPrintable(r.second));
    return found ? 1 : 0;
}
