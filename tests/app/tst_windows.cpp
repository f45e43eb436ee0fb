// Windows that fit the screen: a borderless window's title band (double click maximises, dragging
// moves), its size and place kept per user and given back only on a screen that exists, and every
// window of the program laid out at 1366x768 and 1920x1080 with nothing cut off and the lists
// taking the room. Two screens side by side, as a laptop with a monitor beside it.
#include "app/windowframe.h"
#include "catalog/udm.h"
#include "erp/upesqlotes.h"
#include "erp/upesqprodutosproteus.h"
#include "products/ucadproduto.h"
#include "products/upesqprodutos.h"
#include "sheets/uatuporexcel.h"
#include "testsupport.h"
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSizeGrip>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <memory>

namespace {
const QRect kLaptop(0, 0, 1366, 768);
const QRect kMonitor(1366, 0, 1920, 1080);

// A borderless window with a title band, as the program's windows are.
struct Sample
{
    explicit Sample(QSize defaultSize = QSize(900, 700))
    {
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        auto *layout = new QVBoxLayout(&window);
        band = new QLabel(QStringLiteral("Título"), &window);
        band->setFixedHeight(34);
        layout->addWidget(band);
        layout->addWidget(new QWidget(&window), 1);
        frame = new WindowFrame(&window, band, QStringLiteral("Amostra"), defaultSize);
    }
    QWidget window;
    QLabel *band;
    WindowFrame *frame;
};

QRect centred(QSize size, const QRect &area)
{
    QRect r(QPoint(0, 0), size);
    r.moveCenter(area.center());
    return r;
}

// Every control the user must see whole: inside the window and not smaller than it needs.
void checkNothingCut(QWidget *window)
{
    const QRect inside = window->rect();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                             || qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w)
                             || qobject_cast<QTableView *>(w) || qobject_cast<QTabWidget *>(w);
        auto *label = qobject_cast<QLabel *>(w);
        if (!control && !(label && !label->text().isEmpty()))
            continue;
        if (qobject_cast<QAbstractButton *>(w) && w->parentWidget() && qobject_cast<QAbstractButton *>(w->parentWidget()))
            continue;
        // A control inside a grid's, a spin box's or a list box's own parts is theirs to lay out.
        QWidget *owner = w->parentWidget();
        if (qobject_cast<QAbstractItemView *>(owner) || qobject_cast<QAbstractSpinBox *>(owner)
            || qobject_cast<QComboBox *>(owner))
            continue;
        const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        QVERIFY2(inside.contains(at), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 lies outside the window %6x%7")
                                                     .arg(name).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                                                     .arg(inside.width()).arg(inside.height())));
        const QSize need = w->minimumSizeHint();
        const bool wraps = label && label->wordWrap();
        if (!wraps && !(label && w->inherits("ElidingLabel")))
            QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                     qPrintable(QStringLiteral("%1 is %2x%3, needs %4x%5")
                                    .arg(name).arg(w->width()).arg(w->height()).arg(need.width()).arg(need.height())));
    }
}

// The program's windows, each with the list that should take the room.
struct Made
{
    std::unique_ptr<QWidget> window;
    QTableView *grid = nullptr;
    int stretched = -1; // the column that takes the width; -1: the grid as a whole
};

Made makeWindow(Catalogue &catalogue, const QString &which)
{
    Made m;
    if (which == QLatin1String("main")) {
        auto *w = new TForm1(catalogue);
        m.window.reset(w);
        w->EdPesquisa->setText(QStringLiteral("pinus"));
        w->BtnPes->click();
        m.grid = w->Grid;
        m.stretched = 1;
    } else if (which == QLatin1String("product form")) {
        auto *w = new TFCadProduto(catalogue);
        w->_CodProduto = 37;
        m.window.reset(w);
        m.grid = w->DBGrid2; // the stock, shown once the window is
    } else if (which == QLatin1String("lot viewer")) {
        auto *w = new TFpesqLotes(catalogue);
        w->bindData();
        m.window.reset(w);
        m.grid = w->DBGrid1;
    } else if (which == QLatin1String("ERP browser")) {
        auto *w = new TFPesqProdProteus(catalogue);
        m.window.reset(w);
        m.grid = w->Grid;
    } else {
        m.window.reset(new TFAtuPorExcel(catalogue));
    }
    return m;
}

// Screenshots for a person to look at, when asked for.
void keepPicture(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VERKO_SCREENSHOTS_DIR");
    if (!dir.isEmpty())
        w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}
}

class TestWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::screens()[0]->availableGeometry(), kLaptop);
        QCOMPARE(QGuiApplication::screens()[1]->availableGeometry(), kMonitor);
    }

    void init()
    {
        // Each case starts with a user who never opened a window.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, WindowFrame::settingsOrganization(),
                  QCoreApplication::applicationName())
            .clear();
    }

    void titleBandMaximisesAndMoves()
    {
        Sample s;
        const QRect first = centred(QSize(900, 700), kLaptop);
        QCOMPARE(s.window.geometry(), first);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));

        QTest::mouseDClick(s.band, Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(s.frame->maximised());
        QCOMPARE(s.window.geometry(), kLaptop);
        QTest::mouseDClick(s.band, Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(!s.frame->maximised());
        QCOMPARE(s.window.geometry(), first);

        QTest::mousePress(s.band, Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseMove(s.band, QPoint(70, 40));
        QTest::mouseRelease(s.band, Qt::LeftButton, {}, QPoint(70, 40));
        QCOMPARE(s.window.geometry(), first.translated(50, 30));

        // Maximised on the screen it stands on; a resize by the user ends it.
        s.window.setGeometry(QRect(1500, 100, 800, 600));
        s.frame->toggleMaximised();
        QCOMPARE(s.window.geometry(), kMonitor);
        s.window.setGeometry(QRect(1500, 100, 700, 500));
        QVERIFY(!s.frame->maximised());
    }

    void keptPerUserOnAScreenThatExists_data()
    {
        QTest::addColumn<QRect>("left");
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<QRect>("expected");       // geometry when opened again
        QTest::addColumn<QRect>("expectedNormal"); // geometry it goes back to
        QTest::newRow("on the laptop") << QRect(40, 30, 1000, 600) << false << QRect(40, 30, 1000, 600)
                                       << QRect(40, 30, 1000, 600);
        QTest::newRow("on the monitor beside it") << QRect(1500, 100, 1200, 900) << false << QRect(1500, 100, 1200, 900)
                                                  << QRect(1500, 100, 1200, 900);
        QTest::newRow("on a monitor no longer there") << QRect(3400, 200, 1000, 600) << false
                                                      << centred(QSize(900, 700), kLaptop)
                                                      << centred(QSize(900, 700), kLaptop);
        QTest::newRow("larger than the screen it is on") << QRect(300, 200, 1600, 1000) << false << kLaptop << kLaptop;
        // Mostly on the laptop: pulled wholly onto it.
        QTest::newRow("partly off the screen") << QRect(1000, 300, 500, 600) << false << QRect(866, 168, 500, 600)
                                               << QRect(866, 168, 500, 600);
        // Mostly on the monitor: onto the monitor.
        QTest::newRow("across both screens") << QRect(1000, 500, 800, 600) << false << QRect(1366, 480, 800, 600)
                                             << QRect(1366, 480, 800, 600);
        QTest::newRow("maximised on the monitor") << QRect(1500, 100, 1000, 700) << true << kMonitor
                                                  << QRect(1500, 100, 1000, 700);
    }

    void keptPerUserOnAScreenThatExists()
    {
        QFETCH(QRect, left);
        QFETCH(bool, maximised);
        QFETCH(QRect, expected);
        QFETCH(QRect, expectedNormal);
        {
            Sample s;
            s.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&s.window));
            s.window.setGeometry(left);
            if (maximised)
                s.frame->toggleMaximised();
            s.window.close(); // kept when it hides
        }
        Sample again;
        QCOMPARE(again.window.geometry(), expected);
        QCOMPARE(again.frame->maximised(), maximised);
        again.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again.window));
        if (maximised)
            again.frame->toggleMaximised();
        QCOMPARE(again.window.geometry(), expectedNormal);
    }

    void everyWindowFitsTheScreen_data()
    {
        QTest::addColumn<QString>("which");
        for (const char *w : {"main", "product form", "lot viewer", "ERP browser", "spreadsheet"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }

    // Opened the first time on the laptop it fits; maximised there nothing is cut off; on the
    // monitor the list gets the extra room; a grip or the window manager resizes it.
    void everyWindowFitsTheScreen()
    {
        QFETCH(QString, which);
        TestEnvironment env(true);
        Made m = makeWindow(env.catalogue(), which);
        QWidget *w = m.window.get();
        WindowFrame *frame = WindowFrame::of(w);
        QVERIFY(frame);
        QVERIFY2(!w->findChildren<QSizeGrip *>().isEmpty() || static_cast<QDialog *>(w)->isSizeGripEnabled(),
                 "no grip to resize it");
        QVERIFY(kLaptop.contains(w->geometry()));
        const QSize least = w->minimumSizeHint();
        QVERIFY2(least.width() <= kLaptop.width() && least.height() <= kLaptop.height(),
                 qPrintable(QStringLiteral("needs at least %1x%2").arg(least.width()).arg(least.height())));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        if (auto *form = qobject_cast<TFCadProduto *>(w))
            form->PageControl1->setCurrentIndex(1);
        const QString file = which;
        keepPicture(w, file + QStringLiteral(" first opening"));

        QList<int> gridWidths, columnWidths;
        for (const QRect &screen : {kLaptop, kMonitor}) {
            if (frame->maximised())
                frame->toggleMaximised();
            w->move(screen.topLeft() + QPoint(10, 10));
            frame->toggleMaximised();
            QTRY_COMPARE(w->geometry(), screen);
            QApplication::processEvents();
            checkNothingCut(w);
            keepPicture(w, file + QStringLiteral(" %1x%2").arg(screen.width()).arg(screen.height()));
            if (m.grid) {
                gridWidths << m.grid->width();
                if (m.stretched >= 0)
                    columnWidths << m.grid->columnWidth(m.stretched);
            }
        }
        if (m.grid) {
            QVERIFY(gridWidths[1] > gridWidths[0] + 400);
            if (m.stretched >= 0)
                QVERIFY(columnWidths[1] > columnWidths[0] + 400);
        }
        QVERIFY2(env.messages.errors.isEmpty() || which == QLatin1String("ERP browser"),
                 qPrintable(env.messages.errors.join('\n')));
    }
};

int main(int argc, char *argv[])
{
    // The headless platform with the two screens, unless the tests are shown on a real display.
    QTemporaryFile screens(QDir::tempPath() + QStringLiteral("/verko-screens-XXXXXX.json"));
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform == "offscreen") && screens.open()) {
        screens.write(R"({"windowFrameMargins": false, "screens": [
            {"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
            {"name": "monitor", "x": 1366, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    TestWindows tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_windows.moc"
