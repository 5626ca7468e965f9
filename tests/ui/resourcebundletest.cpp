/*
 * Checks the images and the style sheet under ":/setupdeck/Resources", and how the stylesheet
 * functions read and apply a sheet. The bundle is initialised once, before the first test, and the
 * resource paths are read after that. Images are decoded one table row at a time, while the sheet
 * is loaded as text and searched for the image paths it names. The loader's edge cases use
 * ordinary file paths instead of the bundle.
 */
#include "resources/resourcebundle.h"
#include "tests/support/testregistry.h"
#include "ui/stylesheet.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class ResourceBundleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initResourceBundle(); }

    void images_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // Compared with hasAlphaChannel(), which reports the pixel format: a fully opaque image
        // still counts as true if its format carries alpha.
        QTest::addColumn<bool>("alpha");
        QTest::newRow("background") << "background.png" << QSize(530, 390) << false;
        QTest::newRow("setup") << "setup.png" << QSize(400, 400) << true;
        QTest::newRow("setup.ico") << "setup.ico" << QSize(128, 128) << true;
        QTest::newRow("prompt") << "icon-prompt.png" << QSize(25, 25) << true;
        QTest::newRow("success") << "icon-success.png" << QSize(25, 25) << true;
        QTest::newRow("checkbox normal") << "checkbox_normal.png" << QSize(13, 13) << true;
        QTest::newRow("checkbox checked") << "checkbox_checked.png" << QSize(13, 13) << true;
        QTest::newRow("checkbox part") << "checkbox_part_checked.png" << QSize(13, 13) << true;
        QTest::newRow("checkbox disabled") << "checkbox_disabled.png" << QSize(14, 14) << false;
        QTest::newRow("expanded") << "expanded.png" << QSize(9, 9) << true;
        QTest::newRow("expandedn") << "expandedn.png" << QSize(9, 9) << true;
        QTest::newRow("browse") << "btn_browser.png" << QSize(80, 28) << false;
        QTest::newRow("browse hover") << "btn_browser_hover.png" << QSize(110, 28) << false;
    }

    void images()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        const QString path = QStringLiteral(":/setupdeck/Resources/image/") + name;
        QImageReader reader(path);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + QLatin1Char(' ') + reader.errorString()));
        QCOMPARE(image.size(), size);
        QCOMPARE(image.hasAlphaChannel(), alpha);
    }

    void bundleHoldsFourteenFiles()
    {
        // The sheet is counted here without a look at the bundle, so its existence is checked
        // separately below. The other 13 are the images, one for each row of images_data(); adding
        // an image changes both places.
        QStringList files{QStringLiteral("ui.css")};
        const QDir images(QStringLiteral(":/setupdeck/Resources/image"));
        for (const QString &name : images.entryList(QDir::Files))
            files << QStringLiteral("image/") + name;
        QCOMPARE(files.size(), 14);
        QVERIFY(QFile::exists(QStringLiteral(":/setupdeck/Resources/ui.css")));
    }

    // Every image the style sheet names is in the bundle, and the sheet has CR LF line ends.
    void styleSheetImagesExist()
    {
        const QString css = stylesheet::load(QString::fromLatin1(stylesheet::kPath));
        QVERIFY(css.size() > 1000);
        QVERIFY(css.contains(QLatin1String("\r\n")));
        // Finds a line feed that follows anything but a carriage return, so a single bare LF among
        // CR LF ends fails.
        QVERIFY(!css.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
        // Captures the text between the parentheses as it stands; a quoted path would keep its
        // quote and fail the prefix check.
        QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        int count = 0;
        for (auto it = url.globalMatch(css); it.hasNext(); ++count) {
            const QString path = it.next().captured(1);
            QVERIFY2(path.startsWith(QLatin1String(":/setupdeck/Resources/image/")), qPrintable(path));
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        // Without a minimum, a sheet with no matches would pass the loop unchecked. Repeated
        // references to one image count each time.
        QVERIFY(count >= 8);
    }

    void loadStopsAtNul()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ui.css"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The explicit length carries the data past the NUL at index 28; without it QByteArray
        // would end there and nothing would follow the NUL in the file.
        file.write(QByteArray("QLabel { color: #999999; }\r\n\0QLabel { color: red; }", 50));
        file.close();
        QCOMPARE(stylesheet::load(path), QStringLiteral("QLabel { color: #999999; }\r\n"));
    }

    void loadOfMissingFileIsEmpty()
    {
        // QString comparison treats null and empty as equal, so either result passes.
        QCOMPARE(stylesheet::load(QStringLiteral("/nonexistent/ui.css")), QString());
    }

    void applySetsApplicationSheet()
    {
        const QString before = qApp->styleSheet();
        stylesheet::apply();
        QVERIFY(qApp->styleSheet().contains(QLatin1String("QWidget#widgetMain")));
        qApp->setStyleSheet(before);
    }
};

AW_TEST_CLASS(ResourceBundleTest)
#include "resourcebundletest.moc"
