/*
 * Feeds XML text to parse_site() of a fresh WSConfig and checks what its getters then return. The
 * result is flattened into a map from dotted names to strings, so that a test row can state its
 * expectations as plain "name=value" entries; valueOf() resolves each entry, either from that map
 * or by calling one of the two lookup getters. Rows with several documents run them through the
 * same object, which shows what a later parse keeps, appends or replaces. The failure tests also
 * read the captured log, where the parser's reason has to stand directly before the line with the
 * received text.
 */
#include "engine/wsconfig.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Fields = QMap<QString, QString>;

// Lists as "count:a|b", so no list, one empty entry and two entries all differ.
QString list(const QStringList &l)
{
    // An empty list gives "0:", a list with one empty string "1:", and the entries "kc.exe" and ""
    // give "2:kc.exe|". Without the count the first two would both be an empty string.
    return QString::number(l.size()) + QLatin1Char(':') + l.join(QLatin1Char('|'));
}

// Writes one version under the prefix p. The prefix ends in a dot for nested records and is empty
// when valueOf() wants bare field names, so both uses share one set of names.
void addVersion(Fields &f, const QString &p, const CgVersionInfo &v)
{
    f[p + "id"] = v.id;
    // The flag is kept as the text that was read, so an absent attribute (empty) stays distinct
    // from "false".
    f[p + "enable"] = v.enable;
    f[p + "cg_version"] = v.cg_version;
    f[p + "download_path"] = v.download_path;
    f[p + "plugin_file"] = v.plugin_file;
    f[p + "env_path"] = v.env_path;
    f[p + "install_dir"] = v.install_dir;
    f[p + "search_key_word"] = v.search_key_word;
    f[p + "key_file"] = v.key_file;
    f[p + "script_in_public_path"] = v.script_in_public_path;
    f[p + "reg_path"] = v.reg_path;
    f[p + "reg_key"] = v.reg_key;
}

// Writes one plug-in and, below it, its versions, with the same prefix convention as addVersion().
void addPlugin(Fields &f, const QString &p, const PluginInfo &plugin)
{
    // The type is a number in the record, so text that is no number shows up here as "0".
    f[p + "type"] = QString::number(plugin.type);
    f[p + "enable"] = plugin.enable;
    f[p + "name"] = plugin.name;
    f[p + "version"] = plugin.version;
    f[p + "key_file"] = plugin.key_file;
    f[p + "download_path"] = plugin.download_path;
    f[p + "plugin_file"] = plugin.plugin_file;
    f[p + "processNames"] = list(plugin.processNames);
    // The bare name holds the number of versions. It lets a row expect "versions=0", where no
    // indexed key exists to compare.
    f[p + "versions"] = QString::number(plugin.versions.size());
    for (int j = 0; j < plugin.versions.size(); ++j)
        addVersion(f, p + QStringLiteral("versions[%1].").arg(j), plugin.versions.at(j));
}

// Every value the getters give, by a dotted name: "plugins[0].versions[1].key_file",
// "client.processNames", "update.content", "commands[0].command", ...
Fields fieldsOf(const WSConfig &config)
{
    // The map is a snapshot: a later parse of the same config does not show in it.
    Fields f;
    const QList<PluginInfo> plugins = config.getPluginList();
    // As with the versions, the count has a key of its own, so "plugins=0" can be expected of a
    // document without plug-ins.
    f["plugins"] = QString::number(plugins.size());
    for (int i = 0; i < plugins.size(); ++i)
        addPlugin(f, QStringLiteral("plugins[%1].").arg(i), plugins.at(i));

    const ClientInfo c = config.getClientInfo();
    f["client.version"] = c.version;
    f["client.name"] = c.name;
    f["client.product"] = c.product;
    f["client.download_path"] = c.download_path;
    f["client.client_file"] = c.client_file;
    f["client.env_path"] = c.env_path;
    f["client.install_dir"] = c.install_dir;
    f["client.command"] = c.command;
    f["client.language"] = c.language;
    f["client.uninst_extra_client"] = c.uninst_extra_client;
    // This list comes from the product attribute of uninst_extra_client, while the element's text
    // goes to the field above.
    f["client.extraClientKeys"] = list(c.extraClientKeys);
    f["client.processNames"] = list(c.processNames);

    const InstallerUpdateInfo u = config.getInstallerUpdateInfo();
    f["update.version"] = u.version;
    f["update.file_name"] = u.file_name;
    f["update.download_path"] = u.download_path;
    f["update.enable"] = u.enable;
    f["update.force"] = u.force;
    f["update.content"] = u.content;
    return f;
}

// One expected value; the lookups are asked for by name: "getPluginInfo(3).name",
// "getCgVersionInfo(3,2018).id".
QString valueOf(const WSConfig &config, const Fields &fields, const QString &key)
{
    // The type may be negative, and everything after the dot is the field name. The expressions
    // are static, so they are built once and not for every expected entry.
    static const QRegularExpression plugin(QStringLiteral("^getPluginInfo\\((-?\\d+)\\)\\.(.+)$"));
    // The version part takes any characters but a closing parenthesis, blanks included:
    // "getCgVersionInfo(4,2018 ).id" asks for "2018 " with its trailing blank.
    static const QRegularExpression version(
        QStringLiteral("^getCgVersionInfo\\((-?\\d+),([^)]*)\\)\\.(.+)$"));
    QRegularExpressionMatch m = plugin.match(key);
    if (m.hasMatch()) {
        // For "getPluginInfo(3).name" the captures are "3" and "name". With the empty prefix the
        // record yields keys such as "name" and "versions[0].id", so nested fields can be asked
        // for as well.
        Fields f;
        addPlugin(f, QString(), config.getPluginInfo(m.captured(1).toInt()));
        // The marker makes a misspelt field fail. With a default of an empty string, an entry such
        // as "nmae=" would pass unnoticed.
        return f.value(m.captured(2), QStringLiteral("<no such field>"));
    }
    m = version.match(key);
    if (m.hasMatch()) {
        Fields f;
        addVersion(f, QString(), config.getCgVersionInfo(m.captured(1).toInt(), m.captured(2)));
        return f.value(m.captured(3), QStringLiteral("<no such field>"));
    }
    // Any key that is not a lookup has to be a name written by fieldsOf(), spelt exactly the same.
    return fields.value(key, QStringLiteral("<no such field>"));
}

// Sample that mixes attributes with child elements, comments, unknown elements and repeated ones.
// Being a raw string it holds single backslashes in reg_path, which the expected entry has to
// write doubled. The trailing comma in the client's process_name and the non-numeric type are
// deliberate edge cases with entries of their own below.
const char kFullDocument[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<site>
  <!-- the plug-ins -->
  <plugins>
    <plugin type="3" enable="true" name="Maya" version="2.1" key_file="maya.exe"
            download_path="plugins/maya" plugin_file="maya.7z" process_name="maya.exe,mayabatch.exe">
      <v id="2018" enable="true" cg_version="2018" env_path="PROGRAMFILES" install_dir="Autodesk"
         search_key_word="Maya" script_in_public_path="false" reg_path="SOFTWARE\Autodesk\Maya\2018"
         reg_key="MAYA_INSTALL_LOCATION"/>
      <!-- a version with its own package -->
      <v id="2019" enable="false" cg_version="2019" download_path="plugins/maya19"
         plugin_file="maya19.7z" key_file="maya19.exe"/>
    </plugin>
    <plugin type="abc" name="NoType"/>
  </plugins>
  <client version="5.0.1" name="Kestrel Client" product="kc" client_file="kc_setup.exe"
          process_name="kc.exe,">
    <download_path>client/win</download_path>
    <env_path>PROGRAMFILES</env_path>
    <install_dir>Kestrelgrid</install_dir>
    <command>/S</command>
    <language>en</language>
    <unknown>ignored</unknown>
    <uninst_extra_client product="k1;k2">true</uninst_extra_client>
  </client>
  <commands enable="true"><cmd enable="true">echo 1</cmd><other>echo 2</other></commands>
  <installer_update_info version="1.0.0.6" file_name="setup.exe" download_path="installer"
                         enable="true" force="false">
    <content>first</content>
    <content>Version <b>1.0.0.6</b></content>
  </installer_update_info>
  <unknown_element/>
</site>)";

} // namespace

// Qt Test runs initTestCase() first, then each private slot once for every row of the slot with
// the same name plus "_data". The class has no members, so rows share nothing here except the log
// capture.
class SiteDocumentTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Fetches the shared capture before any test parses, so that it already exists when
        // failures() looks for its lines.
        LogLineCapture::instance();
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("documents"); // parsed in order by one WSConfig
        // Only the last parse may be expected to fail; parse() demands success of all the earlier
        // ones.
        QTest::addColumn<bool>("lastOk");           // the result for the last one
        QTest::addColumn<QStringList>("expected");  // "name=value", see valueOf

        QTest::newRow("full document")
            << QStringList{kFullDocument}
            << true
            << QStringList{
                   "plugins=2",
                   "plugins[0].type=3", "plugins[0].enable=true", "plugins[0].name=Maya",
                   "plugins[0].version=2.1", "plugins[0].processNames=2:maya.exe|mayabatch.exe",
                   "plugins[0].versions=2",
                   // inherited, field by field
                   "plugins[0].versions[0].key_file=maya.exe",
                   "plugins[0].versions[0].plugin_file=maya.7z",
                   "plugins[0].versions[0].download_path=plugins/maya",
                   "plugins[0].versions[0].id=2018", "plugins[0].versions[0].enable=true",
                   "plugins[0].versions[0].env_path=PROGRAMFILES",
                   "plugins[0].versions[0].install_dir=Autodesk",
                   "plugins[0].versions[0].search_key_word=Maya",
                   "plugins[0].versions[0].script_in_public_path=false",
                   "plugins[0].versions[0].reg_path=SOFTWARE\\Autodesk\\Maya\\2018",
                   "plugins[0].versions[0].reg_key=MAYA_INSTALL_LOCATION",
                   // own values kept
                   "plugins[0].versions[1].key_file=maya19.exe",
                   "plugins[0].versions[1].plugin_file=maya19.7z",
                   "plugins[0].versions[1].download_path=plugins/maya19",
                   "plugins[0].versions[1].enable=false",
                   // non-numeric type, absent attributes
                   "plugins[1].type=0", "plugins[1].name=NoType", "plugins[1].enable=",
                   "plugins[1].processNames=1:", "plugins[1].versions=0",
                   "client.version=5.0.1", "client.name=Kestrel Client", "client.product=kc",
                   "client.client_file=kc_setup.exe", "client.processNames=2:kc.exe|",
                   "client.download_path=client/win", "client.env_path=PROGRAMFILES",
                   "client.install_dir=Kestrelgrid", "client.command=/S", "client.language=en",
                   "client.uninst_extra_client=true", "client.extraClientKeys=2:k1|k2",
                   "update.version=1.0.0.6", "update.file_name=setup.exe",
                   "update.download_path=installer", "update.enable=true", "update.force=false",
                   "update.content=Version 1.0.0.6",
               };

        // Without a client element its lists are really empty, "0:". A client that merely lacks
        // the attribute behind a list gets "1:" instead, as other rows show.
        QTest::newRow("empty document: default records")
            << QStringList{"<site/>"}
            << true
            << QStringList{"plugins=0", "client.processNames=0:", "client.extraClientKeys=0:",
                           "client.name=", "update.content="};

        // Comment nodes stand before, between and inside the elements here. Code that takes each
        // child node for an element would miscount the plug-ins or miss the client.
        QTest::newRow("comments between the root's children")
            << QStringList{"<s><!-- a --><plugins><!-- b --><p type='1'/></plugins><!-- c -->"
                           "<client name='C'/></s>"}
            << true
            << QStringList{"plugins=1", "plugins[0].type=1", "client.name=C"};

        // The children are called p, x and y: each child element of plugins counts as a plug-in,
        // whatever its tag.
        QTest::newRow("two plugins elements add up in document order")
            << QStringList{"<s><plugins><p name='a'/><p name='b'/></plugins><client/>"
                           "<plugins><x name='c'/><y name='d'/></plugins></s>"}
            << true
            << QStringList{"plugins=4", "plugins[0].name=a", "plugins[1].name=b",
                           "plugins[2].name=c", "plugins[3].name=d"};

        // The client is replaced as a whole and not merged: the version and language of the first
        // must not survive in the second, which has neither. Within one client a repeated child
        // element overrides the one before it, so command ends as "b".
        QTest::newRow("second client replaces the first")
            << QStringList{"<s><client name='one' version='1'><language>de</language>"
                           "<uninst_extra_client product='k'/></client>"
                           "<client name='two'><command>a</command><command>b</command></client></s>"}
            << true
            << QStringList{"client.name=two", "client.version=", "client.language=",
                           "client.extraClientKeys=0:", "client.uninst_extra_client=",
                           "client.command=b"};

        // The element is present but its product is not, so splitting the empty text leaves one
        // empty entry. Compare "0:" for a document that has no such element.
        QTest::newRow("uninst_extra_client without product")
            << QStringList{"<s><client><uninst_extra_client>false</uninst_extra_client></client></s>"}
            << true
            << QStringList{"client.uninst_extra_client=false", "client.extraClientKeys=1:"};

        // Empty parts are kept: "a.exe," gives two entries, "" gives one and "a,,b" gives three.
        QTest::newRow("process_name splitting")
            << QStringList{"<s><plugins><p process_name='a.exe,b.exe'/><p process_name='a.exe,'/>"
                           "<p process_name=''/><p process_name='a,,b'/></plugins></s>"}
            << true
            << QStringList{"plugins[0].processNames=2:a.exe|b.exe",
                           "plugins[1].processNames=2:a.exe|", "plugins[2].processNames=1:",
                           "plugins[3].processNames=3:a||b"};

        // Neither "Plugins" nor "CLIENT" is recognised, so both are passed over like unknown
        // elements and the parse still succeeds.
        QTest::newRow("tags compared exactly")
            << QStringList{"<s><Plugins><p/></Plugins><CLIENT name='x'/></s>"}
            << true
            << QStringList{"plugins=0", "client.name="};

        // No plug-in here has an enable attribute, so the lookups fall back to the first entry of
        // a type. The version in the last one ends with a blank on purpose.
        const QString lookup = QStringLiteral(
            "<s><plugins>"
            "<p type='3' name='first'><v cg_version='2018' id='a'/><v cg_version='2018' id='b'/></p>"
            "<p type='3' name='second'><v cg_version='2020' id='c'/></p>"
            "<p type='4' name='other'><v cg_version='2018 ' id='d'/></p>"
            "</plugins></s>");
        // Two versions share 2018 in the first plug-in and the earlier, "a", is found. An unknown
        // type gives a default record: type 0, empty strings and empty lists.
        QTest::newRow("lookups")
            << QStringList{lookup}
            << true
            << QStringList{"getPluginInfo(3).name=first", "getPluginInfo(4).name=other",
                           "getPluginInfo(9).type=0", "getPluginInfo(9).name=",
                           "getPluginInfo(9).processNames=0:", "getPluginInfo(9).versions=0",
                           "getCgVersionInfo(3,2018).id=a",
                           // only the first plug-in of a type is searched
                           "getCgVersionInfo(3,2020).id=",
                           // exact comparison
                           "getCgVersionInfo(4,2018).id=", "getCgVersionInfo(4,2018 ).id=d",
                           "getCgVersionInfo(9,2018).cg_version="};

        // The scan takes the first enabled plug-in of a type; the lookups find that one too.
        const QString enabled = QStringLiteral(
            "<s><plugins>"
            "<p type='3' enable='false' name='old' version='2.3.0'><v cg_version='2018' id='a'/>"
            "<v cg_version='2017' id='x'/></p>"
            "<p type='3' enable='True' name='wrong case' version='2.3.5'><v cg_version='2018' id='w'/></p>"
            "<p type='3' enable='true' name='new' version='2.4.0'><v cg_version='2018' id='b'/>"
            "<v cg_version='2022' id='c'/></p>"
            "<p type='3' enable='true' name='later' version='2.5.0'><v cg_version='2018' id='d'/></p>"
            "<p type='5' name='off'><v cg_version='2018' id='e'/></p>"
            "<p type='5' enable='false' name='off too'/>"
            "</plugins></s>");
        // Type 3 has four entries: "old" is disabled, "True" does not equal "true", so the third,
        // "new", is taken ahead of "later". Version 2017 exists only in "old", and the search does
        // not go back to it once "new" has been chosen.
        QTest::newRow("lookups take the first enabled plug-in of a type")
            << QStringList{enabled}
            << true
            << QStringList{"getPluginInfo(3).name=new", "getPluginInfo(3).version=2.4.0",
                           "getCgVersionInfo(3,2018).id=b", "getCgVersionInfo(3,2022).id=c",
                           // only the disabled plug-in has it
                           "getCgVersionInfo(3,2017).id=",
                           // a type without an enabled plug-in: its first entry
                           "getPluginInfo(5).name=off", "getCgVersionInfo(5,2018).id=e"};

        // Only what the second document contains is replaced. It has no installer_update_info, so
        // version 2 from the first document stays.
        QTest::newRow("a second parse appends plug-ins and replaces the rest")
            << QStringList{"<s><plugins><p name='a'/></plugins><client name='one'/>"
                           "<installer_update_info version='2'/></s>",
                           "<s><plugins><p name='b'/></plugins><client name='two'/></s>"}
            << true
            << QStringList{"plugins=2", "plugins[0].name=a", "plugins[1].name=b",
                           "client.name=two", "update.version=2"};

        // What the DOM parser reads is read: prefixes that no namespace declares, and an
        // internal entity longer than the streaming reader's own limit of 4096 characters.
        QTest::newRow("undeclared prefix on the root")
            << QStringList{"<k:site><plugins><p name='a'/></plugins><client name='C'/></k:site>"}
            << true << QStringList{"plugins=1", "plugins[0].name=a", "client.name=C"};
        // The prefixed elements are still taken as a plug-in and its version.
        QTest::newRow("undeclared prefix on an element")
            << QStringList{"<site><plugins><k:plugin name='a'><k:v id='7'/></k:plugin></plugins></site>"}
            << true << QStringList{"plugins=1", "plugins[0].name=a", "plugins[0].versions[0].id=7"};
        // The prefixed attribute must not make the parse fail or hide the name beside it.
        QTest::newRow("undeclared prefix on an attribute")
            << QStringList{"<site><plugins><p k:flag='1' name='a'/></plugins></site>"}
            << true << QStringList{"plugins=1", "plugins[0].name=a"};
        // 5000 characters is above the 4096 mentioned above. The entity is used once in an
        // attribute and once in element text, as a parser may expand the two in different ways.
        const QString longName(5000, QLatin1Char('n'));
        QTest::newRow("internal entity of 5000 characters")
            << QStringList{"<!DOCTYPE site [<!ENTITY n '" + longName + "'>]>"
                           "<site><plugins><p name='&n;'/></plugins><client><language>&n;</language></client></site>"}
            << true << QStringList{"plugins=1", "plugins[0].name=" + longName, "client.language=" + longName};

        // The second document lacks only its closing root tag, so the error comes after plug-in
        // "b" and client "two" have been read. Neither may reach the object: a parse has to take
        // over its results only once the whole text has proved well-formed.
        QTest::newRow("a failed parse leaves the data as it was")
            << QStringList{"<s><plugins><p name='a'/></plugins><client name='one'/></s>",
                           "<s><plugins><p name='b'/></plugins><client name='two'/>"}
            << false
            << QStringList{"plugins=1", "plugins[0].name=a", "client.name=one"};
    }

    // Runs the documents of a row through one object, then checks each expected entry. Fields that
    // a row does not mention are not checked.
    void parse()
    {
        QFETCH(QStringList, documents);
        QFETCH(bool, lastOk);
        QFETCH(QStringList, expected);
        WSConfig config;
        // With two documents the first has to succeed, since 1 < 2 holds; for the second 2 < 2 is
        // false, so lastOk decides.
        for (int i = 0; i < documents.size(); ++i)
            QCOMPARE(config.parse_site(documents.at(i)), i + 1 < documents.size() || lastOk);
        const Fields fields = fieldsOf(config);
        for (const QString &e : expected) {
            // Only the first equals sign separates name and value, so a value may contain more of
            // them. An entry without one cannot pass, because the text rebuilt below always has
            // one.
            const int eq = e.indexOf(QLatin1Char('='));
            const QString key = e.left(eq);
            // Compares the whole entry rather than the value alone, so that a mismatch reports
            // which field it was.
            QCOMPARE(key + QLatin1Char('=') + valueOf(config, fields, key), e);
        }
    }

    void failures_data()
    {
        QTest::addColumn<QString>("data");
        // Both texts are matched as parts of a log line, so a row may give just the beginning
        // where the full text is long or the exact position is of no interest.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason"); // the line before it

        // The received text is empty, which leaves two blanks in a row in the message.
        QTest::newRow("empty") << QString() << "[WSConfig::parse_site] load  file failed "
                               << "[WSConfig::parse_site] xml error at line 1, column 0: Premature end of document.";
        // "<site>" has 6 characters and "<plugins>" 9, so the text ends at column 15, which is
        // where the error is reported.
        QTest::newRow("malformed") << "<site><plugins>" << "[WSConfig::parse_site] load <site><plugins> file failed "
                                   << "[WSConfig::parse_site] xml error at line 1, column 15: Premature end of document.";
        QTest::newRow("not xml") << "plain text" << "[WSConfig::parse_site] load plain text file failed "
                                 << "[WSConfig::parse_site] xml error at line 1, column 1: Start tag expected.";
        // Each "<a>" takes 3 columns, so the 257th, the first beyond 256 levels, ends at column
        // 771. The refusal therefore comes long before the 100000 levels are built, where
        // recursion that deep could exhaust the stack.
        QTest::newRow("deeply nested")
            << QString(QStringLiteral("<a>").repeated(100000) + QStringLiteral("</a>").repeated(100000))
            << "[WSConfig::parse_site] load <a><a><a>"
            << "[WSConfig::parse_site] xml error at line 1, column 771: elements nested deeper than 256 levels";
        // 4000 characters 300 times: the references add more than 1 MiB characters in all.
        QString expanding = "<!DOCTYPE s [<!ENTITY e '" + QString(4000, QLatin1Char('e')) + "'>]>\n<s>";
        // 300 times 4000 is 1200000 characters, against 1048576 in 1 MiB. No single reference
        // comes near that; the sum passes it at the 263rd, as 262 give 1048000.
        for (int i = 0; i < 300; ++i)
            expanding += QStringLiteral("<plugins>&e;</plugins>");
        expanding += QStringLiteral("</s>");
        QTest::newRow("entities expanding too far in all")
            << expanding << "[WSConfig::parse_site] load <!DOCTYPE s [<!ENTITY e 'eeee"
            << "[WSConfig::parse_site] xml error at line 2, column ";
        // Two blanks, "<plugins>" and "</client>" make 2 + 9 + 9 = 20 columns, so the position is
        // the end of the tag that does not match.
        QTest::newRow("element closed by another")
            << "<site>\n  <plugins></client>\n</site>" << "[WSConfig::parse_site] load <site>"
            << "[WSConfig::parse_site] xml error at line 2, column 20: Opening and ending tag mismatch.";
    }

    // Failures log the received text, change nothing and never crash.
    void failures()
    {
        QFETCH(QString, data);
        QFETCH(QString, line);
        QFETCH(QString, reason);
        LogLineCapture &log = LogLineCapture::instance();
        // The capture is shared by all rows, and lines left from an earlier one could satisfy the
        // search below.
        log.clear();
        WSConfig config;
        QVERIFY(!config.parse_site(data));
        // Waits because a line may reach the capture only after parse_site() has returned.
        QVERIFY(log.waitForLine(QStringLiteral(" LOG_ERROR ") + line));
        QCOMPARE(config.getPluginList().size(), 0);
        // The parser's reason comes first, in a line of its own.
        const QStringList lines = log.lines();
        // Looks for the first line with the received text; -1 means that none was found.
        int at = -1;
        for (int i = 0; i < lines.size() && at < 0; ++i) {
            if (lines.at(i).contains(QStringLiteral(" LOG_ERROR ") + line))
                at = i;
        }
        // Index 0 is refused too, since then there would be no line before it and at - 1 would be
        // out of range.
        QVERIFY(at > 0);
        QVERIFY2(lines.at(at - 1).contains(QStringLiteral(" LOG_ERROR ") + reason), qPrintable(lines.at(at - 1)));
    }

    // A reply that happens to be the path of a local document is text, not that document.
    void replyNamingALocalFileIsNotRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("site.xml"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file holds a well-formed document with one plug-in. Were the path opened,
        // parse_site() would succeed and the list would have one entry, so both checks below would
        // notice.
        f.write("<site><plugins><p name='local'/></plugins></site>");
        // Closing writes out the buffered bytes, so the file is complete on disk before the path
        // is handed over.
        f.close();

        WSConfig config;
        QVERIFY(!config.parse_site(path));
        QCOMPARE(config.getPluginList().size(), 0);
    }
};

// The class with Q_OBJECT lives in a source file, so its moc output has to be included here, after
// the class definition.
AW_TEST_CLASS(SiteDocumentTest)
#include "sitedocumenttest.moc"
