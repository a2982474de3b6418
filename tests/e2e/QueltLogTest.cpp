// quelt-log as a program: its refusals of bad input, and the readings it logs
// from meter-sim's port and cable (pseudo-terminals that hang up and come
// back, an emulated cable that is unplugged and plugged in again), compared
// with quelt-decode on the same frames.
#include "LiveRig.h"

#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"
#include "support/PythonCsv.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

// The columns that come from the frame alone (not its arrival).
const QStringList kFrameColumns = {"value", "unit", "display", "prefix_unit", "coupling", "range", "overload"};

// Splits CSV lines as quelt-log and quelt-decode write them (no quoted
// commas in what the meter sends) into rows by the header's names.
std::vector<QMap<QString, QString>> CsvRows(const QByteArray& text)
{
    std::vector<QMap<QString, QString>> rows;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty())
        return rows;
    const QStringList header = QString::fromUtf8(lines[0]).trimmed().split(',');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(',');
        QMap<QString, QString> row;
        for (qsizetype k = 0; k < header.size() && k < fields.size(); ++k)
            row[header[k]] = fields[k];
        rows.push_back(row);
    }
    return rows;
}

QString FrameKey(const QMap<QString, QString>& row)
{
    QStringList parts;
    for (const QString& c : kFrameColumns)
        parts << row.value(c);
    return parts.join(',');
}

// quelt-log run by the test, its output channels apart; it dies with the
// test process and is killed at the end.
class Logger {
public:
    explicit Logger(const QStringList& args, const QString& workDir = QString(), const QProcessEnvironment& env = {})
    {
        p_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        if (!workDir.isEmpty())
            p_.setWorkingDirectory(workDir);
        if (!env.isEmpty())
            p_.setProcessEnvironment(env);
        p_.start(BinDir() + "/quelt-log", args);
        EXPECT_TRUE(p_.waitForStarted()) << p_.errorString().toStdString();
    }
    ~Logger()
    {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished();
        }
    }

    QProcess& Process() { return p_; }
    const QByteArray& Out()
    {
        out_ += p_.readAllStandardOutput();
        return out_;
    }
    const QByteArray& Err()
    {
        err_ += p_.readAllStandardError();
        return err_;
    }
    // Lines of the CSV on standard output, the header apart.
    int Lines() { return int(Out().count('\n')) - 1; }
    bool WaitForLines(int n, int limitMs = 20000)
    {
        return WaitFor([&] { return Lines() >= n || p_.state() == QProcess::NotRunning; }, limitMs) && Lines() >= n;
    }
    bool WaitForErr(const char* text, int limitMs = 20000)
    {
        return WaitFor([&] { return Err().contains(text) || p_.state() == QProcess::NotRunning; }, limitMs) &&
               Err().contains(text);
    }
    // Sends the signal and waits for the end: the exit code, -1 for an end
    // by a signal or no end.
    int Stop(int sig = SIGTERM)
    {
        ::kill(pid_t(p_.processId()), sig);
        if (!p_.waitForFinished(15000) || p_.exitStatus() != QProcess::NormalExit)
            return -1;
        Out();
        Err();
        return p_.exitCode();
    }
    // Whether the process is asleep (not spinning) right now.
    char State()
    {
        QFile stat(QString("/proc/%1/stat").arg(p_.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return '?';
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close > 0 && close + 2 < text.size() ? text[close + 2] : '?';
    }

private:
    QProcess p_;
    QByteArray out_, err_;
};

QStringList Collapsed(const std::vector<std::string>& statuses)
{
    QStringList out;
    for (const std::string& s : statuses)
        if (out.isEmpty() || out.back() != QString::fromStdString(s))
            out << QString::fromStdString(s);
    return out;
}

// The readings' "no" in the order they came, a repeat of one already there
// (QoS 1 may deliver twice) left out.
std::vector<int> Numbers(const std::vector<std::string>& payloads)
{
    std::vector<int> out;
    std::set<int> seen;
    for (const std::string& p : payloads) {
        const int no = QJsonDocument::fromJson(QByteArray::fromStdString(p)).object().value("no").toInt();
        if (seen.insert(no).second)
            out.push_back(no);
    }
    return out;
}

std::vector<int> OneTo(int n)
{
    std::vector<int> out(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = i + 1;
    return out;
}

QString Url(const MosquittoBroker& broker, const char* user = nullptr)
{
    return "mqtt://" + (user ? QString(user) + "@" : QString()) + "127.0.0.1:" + QString::number(broker.port()) + "/lab";
}

}  // namespace

TEST(QueltLog, RefusesBadInputBeforeOpeningAnything)
{
    QTemporaryDir dir;
    const QString open = dir.filePath("open-password");
    const QString own = dir.filePath("own-password");
    for (const auto& [path, mode] : {std::pair{open, 0644}, std::pair{own, 0600}}) {
        std::ofstream(path.toStdString()) << "secret\n";
        ::chmod(path.toLocal8Bit().constData(), mode_t(mode));
    }
    const QString plainFile = dir.filePath("plain");
    std::ofstream(plainFile.toStdString()) << "x";
    // A folder that --csv would make: it must not be there after a refusal.
    const QString newFolder = dir.filePath("logs");
    const QString url = "mqtt://lab@127.0.0.1:1/bench";
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown argument '--bogus'"},
        {{}, "--port PORT or --usb"},
        {{"--port", "COM1", "--usb"}, "cannot go together"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "COM9"}, "neither COM1 ... COM4 nor a device path"},
        {{"--port", "COM1", "--speed", "12345"}, "--speed must be one of"},
        {{"--usb", "--speed", "2400"}, "--speed is for a serial port"},
        {{"--usb", "hidraw3"}, "no device path"},
        {{"--port", "COM1", "--name", "bench+1", "--csv", newFolder}, "'+'"},
        {{"--port", "COM1", "--name", "bench#1"}, "'#'"},
        {{"--port", "COM1", "--name", "lab/bench"}, "'/'"},
        {{"--port", "COM1", "--name"}, "--name needs a value"},
        {{"--port", "COM1", "--csv", plainFile}, "is not a folder"},
        {{"--port", "COM1", "--csv", dir.filePath("missing/logs")}, "nor its parent"},
        {{"--port", "COM1", "--csv", "-", "--csv", newFolder}, "--csv is given twice"},
        {{"--port", "COM1", "--mqtt", "http://127.0.0.1/bench"}, "invalid --mqtt URL"},
        {{"--port", "COM1", "--mqtt", "mqtt://lab:secret@127.0.0.1/bench", "--csv", newFolder}, "a password does not belong in the URL"},
        {{"--port", "COM1", "--mqtt", "mqtt://127.0.0.1"}, "invalid --mqtt URL"},
        {{"--port", "COM1", "--mqtt", url, "--cafile", own}, "--cafile is for an mqtts:// broker"},
        {{"--port", "COM1", "--mqtt", "mqtts://127.0.0.1/bench", "--cafile", dir.filePath("none.pem")},
         "--cafile: '" + dir.filePath("none.pem") + "' cannot be read"},
        {{"--port", "COM1", "--mqtt", url, "--password-file", open, "--csv", newFolder}, "password file"},
        {{"--port", "COM1", "--mqtt", url, "--password-file", dir.filePath("nothing")}, "password file"},
        {{"--port", "COM1", "--mqtt", "mqtt://127.0.0.1/bench", "--password-file", own}, "names no user"},
        {{"--port", "COM1", "--password-file", own}, "needs --mqtt URL"},
        {{"--port", "COM1", "--password", "secret"}, "no password on the command line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Logger log(c.args, dir.path());
        ASSERT_TRUE(log.Process().waitForFinished(10000));
        EXPECT_EQ(log.Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(log.Process().exitCode(), 2);
        EXPECT_TRUE(log.Err().startsWith("quelt-log: ")) << log.Err().toStdString();
        EXPECT_TRUE(log.Err().contains(c.message.toUtf8())) << log.Err().toStdString();
        EXPECT_EQ(log.Err().count('\n'), 1) << log.Err().toStdString();
        EXPECT_FALSE(log.Err().contains("secret"));  // a password is never repeated
        EXPECT_TRUE(log.Out().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(newFolder));
    }

    Logger help({"--help"});
    ASSERT_TRUE(help.Process().waitForFinished(10000));
    EXPECT_EQ(help.Process().exitCode(), 0);
    EXPECT_TRUE(help.Out().startsWith("Usage: quelt-log (--port PORT | --usb [HIDRAW])"));
    EXPECT_TRUE(help.Err().isEmpty());
}

TEST(QueltLog, ADefaultNameFromAnOddHostNameIsRefusedToo)
{
    // A host name of its own, in a namespace of its own (root only).
    QProcess p;
    p.start("unshare", {"--uts", "python3", "-c",
                        "import os, socket, sys; socket.sethostname('bench+pc'); os.execv(sys.argv[1], sys.argv[1:])",
                        BinDir() + "/quelt-log", "--port", "COM1"});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 2 && !err.startsWith("quelt-log: "))
        GTEST_SKIP() << "no host name of the test's own here: " << err.toStdString();
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(err.contains("the default name 'bench+pc-COM1'")) << err.toStdString();
    EXPECT_TRUE(err.contains("--name NAME")) << err.toStdString();
}

TEST(QueltLog, ItsLinesAreWhatQueltDecodeDecodesFromTheSameFrames)
{
    // Two simulators play the same random frames; quelt-log reads one and
    // quelt-decode the other. Either may miss the first frames (sent before
    // it opened the port), so the logger's lines must be a run of the
    // decoder's, found by its place.
    Rig rig;
    const QStringList more = {"--seed", "7", "--interval", "20", "--count", "150"};
    rig.StartSim(1, "noise", more);
    rig.StartSim(2, "noise", more);
    Logger log({"--port", "COM1"}, rig.ws.Path());
    QProcess decode;
    decode.setWorkingDirectory(rig.ws.Path());
    decode.start(BinDir() + "/quelt-decode", {"--csv", "COM2"});
    ASSERT_TRUE(decode.waitForFinished(30000));  // ends when the simulator does
    ASSERT_TRUE(log.WaitForErr("hung up"));
    ASSERT_EQ(log.Stop(), 0) << log.Err().toStdString();

    const auto logged = CsvRows(log.Out());
    const auto decoded = CsvRows(decode.readAllStandardOutput());
    ASSERT_GE(logged.size(), 50u);
    ASSERT_GE(decoded.size(), logged.size() / 2);
    QStringList want, got;
    for (const auto& row : decoded)
        want << FrameKey(row);
    for (const auto& row : logged)
        got << FrameKey(row);
    // The frames are random: a run of the first ten places the rest.
    const qsizetype at = want.join('\n').indexOf(got.mid(0, 10).join('\n'));
    ASSERT_GE(at, 0) << "the logger's first lines are none the decoder printed";
    const qsizetype first = want.join('\n').left(at).count('\n');
    const qsizetype overlap = std::min(got.size(), want.size() - first);
    ASSERT_GE(overlap, 40);
    EXPECT_EQ(got.mid(0, overlap), want.mid(first, overlap));

    // The logger counts its frames from 1 and dates them in order; the time
    // column is the time of day of the timestamp.
    QString before;
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].value("no"), QString::number(i + 1));
        const QString stamp = logged[i].value("timestamp");
        EXPECT_GE(stamp, before);
        EXPECT_EQ(stamp.mid(11, 8), logged[i].value("time").left(8));
        before = stamp;
    }
}

TEST(QueltLog, APortThatHangsUpIsToldOnceAndLoggedAgainWhenItComesBack)
{
    Rig rig;
    auto& first = rig.StartSim(1, "sweep", {"--interval", "30"});
    // The link by its path: COM1 would find the machine's own ports too.
    Logger log({"--port", rig.ws.File("COM1"), "--csv", "-"}, rig.ws.Path());
    ASSERT_TRUE(log.WaitForLines(5)) << log.Err().toStdString();
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitEnded());
    ASSERT_TRUE(log.WaitForErr("hung up")) << log.Err().toStdString();
    const int before = log.Lines();

    // While the port is gone the logger sleeps between its tries.
    int asleep = 0;
    for (int i = 0; i < 20; ++i) {
        Serve(50);
        asleep += log.State() == 'S';
    }
    EXPECT_GE(asleep, 10) << "quelt-log spins while its port is gone";

    rig.StartSim(1, "sweep", {"--interval", "30"});
    ASSERT_TRUE(log.WaitForLines(before + 5)) << log.Err().toStdString();
    ASSERT_EQ(log.Stop(), 0);
    const QStringList told = QString::fromUtf8(log.Err()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(told.filter("hung up").size(), 1) << log.Err().toStdString();
    EXPECT_EQ(told.filter("open again").size(), 1) << log.Err().toStdString();
    for (const QString& line : told)
        EXPECT_TRUE(line.startsWith("quelt-log: ")) << line.toStdString();
    // The count goes on across the outage.
    const auto rows = CsvRows(log.Out());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].value("no"), QString::number(i + 1));
}

TEST(QueltLog, AStopWritesTheDailyFileAndEndsWithStatusZero)
{
    Rig rig;
    rig.StartSim(1, "units", {"--interval", "20"});
    const QString folder = rig.ws.File("logs");  // made: its parent is there
    Logger log({"--port", rig.ws.File("COM1"), "--csv", folder, "--quiet"}, rig.ws.Path());
    const QString file = folder + "/quelt-" + QDate::currentDate().toString(Qt::ISODate) + ".csv";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(file).size() > 300; })) << log.Err().toStdString();
    for (const int sig : {SIGTERM}) {
        ASSERT_EQ(log.Stop(sig), 0);
    }
    EXPECT_TRUE(log.Out().isEmpty());                             // nothing but --csv - goes there
    EXPECT_TRUE(log.Err().isEmpty()) << log.Err().toStdString();  // --quiet: nothing went wrong
    const PythonCsv csv = ReadCsvWithPython(file);
    ASSERT_TRUE(csv.read) << csv.error;
    EXPECT_TRUE(csv.crlfOnly);
    ASSERT_GE(csv.rows.size(), 5u);
    for (size_t i = 0; i < csv.rows.size(); ++i)
        EXPECT_EQ(csv.at(i, "no"), std::to_string(i + 1));

    // A second run appends to the day's file, under the one header.
    Logger again({"--port", rig.ws.File("COM1"), "--csv", folder, "--quiet"}, rig.ws.Path());
    const qint64 size = QFileInfo(file).size();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(file).size() > size + 100; }));
    ASSERT_EQ(again.Stop(SIGINT), 0);
    const PythonCsv more = ReadCsvWithPython(file);
    ASSERT_TRUE(more.read) << more.error;
    EXPECT_GT(more.rows.size(), csv.rows.size());
    EXPECT_EQ(more.at(csv.rows.size(), "no"), "1");
}

TEST(QueltLog, ReadsTheUsbCableAndTakesItUpAgainWhenItIsPluggedBackIn)
{
    // meter-sim starts the logger on its emulated cable, unplugs the cable
    // after 2 s and plugs it in again 1 s later.
    Workspace ws;
    const QString folder = ws.File("logs");
    ChildProcess sim(BinDir() + "/meter-sim",
                     {"--usb", "--scenario", "sweep", "--interval", "40", "--unplug-after", "2", "--replug-after", "1",
                      "--", BinDir() + "/quelt-log", "--usb", "--csv", folder},
                     ws.Path(), ws.File("meter-sim.log"));
    const QString file = folder + "/quelt-" + QDate::currentDate().toString(Qt::ISODate) + ".csv";
    auto lines = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) - 1 : 0;
    };
    ASSERT_TRUE(WaitFor([&] { return sim.Log().contains("USB cable unplugged") || !sim.Running(); }))
        << sim.Log().toStdString();
    ASSERT_TRUE(WaitFor([&] { return lines() >= 5; })) << sim.Log().toStdString();
    ASSERT_TRUE(WaitFor([&] { return sim.Log().contains("is back") || !sim.Running(); })) << sim.Log().toStdString();
    const int before = lines();
    ASSERT_TRUE(WaitFor([&] { return lines() >= before + 5; })) << sim.Log().toStdString();

    // The cable was set up each time it came; the logger ends cleanly.
    sim.Signal(SIGTERM);
    const std::optional<int> status = sim.WaitEnded(15000);
    ASSERT_TRUE(status && WIFEXITED(*status)) << sim.Log().toStdString();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << sim.Log().toStdString();
    const QString log = sim.Log();
    EXPECT_EQ(log.count("the program set the cable to 2400 bit/s"), 2) << log.toStdString();
    EXPECT_EQ(log.count("quelt-log: the USB cable \"USB to Serial\" is gone"), 1) << log.toStdString();
    EXPECT_EQ(log.count("is back"), 1) << log.toStdString();
    const PythonCsv csv = ReadCsvWithPython(file);
    ASSERT_TRUE(csv.read) << csv.error;
    for (size_t i = 0; i < csv.rows.size(); ++i) {
        EXPECT_EQ(csv.at(i, "no"), std::to_string(i + 1));
        EXPECT_EQ(csv.at(i, "unit"), "V");
    }
}

TEST(QueltLog, ReadsTheUsbCableItIsToldOf)
{
    // The emulated cable is /dev/hidraw0 to the program meter-sim starts.
    Workspace ws;
    ChildProcess sim(BinDir() + "/meter-sim",
                     {"--usb", "--scenario", "units", "--interval", "40", "--", BinDir() + "/quelt-log", "--usb",
                      "/dev/hidraw0", "--csv", ws.File("logs")},
                     ws.Path(), ws.File("meter-sim.log"));
    const QString file = ws.File("logs/quelt-" + QDate::currentDate().toString(Qt::ISODate) + ".csv");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(file).size() > 300 || !sim.Running(); })) << sim.Log().toStdString();
    sim.Signal(SIGTERM);
    const std::optional<int> status = sim.WaitEnded(15000);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << sim.Log().toStdString();
    EXPECT_TRUE(sim.Log().contains("quelt-log: reading the USB cable /dev/hidraw0")) << sim.Log().toStdString();
    EXPECT_TRUE(sim.Log().contains("the program set the cable to 2400 bit/s")) << sim.Log().toStdString();
}

TEST(QueltLog, PublishesEveryReadingAsItsCsvLineAndTheMetersStatus)
{
    MosquittoBroker broker;
    MqttSubscriber sub(broker.port(), "lab/#");
    Rig rig;
    ChildProcess& sim = rig.StartSim(1, "units", {"--interval", "30"});
    Logger log({"--port", rig.ws.File("COM1"), "--csv", "-", "--mqtt", Url(broker), "--name", "bench1"}, rig.ws.Path());
    ASSERT_TRUE(log.WaitForLines(20)) << log.Err().toStdString();
    ASSERT_TRUE(WaitFor([&] { return sub.last("lab/bench1/status") == "online"; })) << log.Err().toStdString();

    // The meter stops sending while its port stays open: no-meter after 3 s,
    // online again with the next reading.
    sim.Signal(SIGSTOP);
    ASSERT_TRUE(WaitFor([&] { return sub.last("lab/bench1/status") == "no-meter"; })) << log.Err().toStdString();
    sim.Signal(SIGCONT);
    ASSERT_TRUE(WaitFor([&] { return sub.last("lab/bench1/status") == "online"; }));
    const int lines = log.Lines();
    ASSERT_TRUE(log.WaitForLines(lines + 5));
    ASSERT_EQ(log.Stop(), 0) << log.Err().toStdString();
    ASSERT_TRUE(WaitFor([&] { return sub.last("lab/bench1/status") == "offline"; }));
    const QStringList statuses = Collapsed(sub.payloads("lab/bench1/status"));
    ASSERT_GE(statuses.size(), 4);
    EXPECT_EQ(statuses.mid(statuses.size() - 4), (QStringList{"online", "no-meter", "online", "offline"}));

    // Every line's reading came, in order, with the line's columns.
    const auto rows = CsvRows(log.Out());
    ASSERT_TRUE(WaitFor([&] { return sub.count("lab/bench1/reading") >= rows.size(); }));
    const std::vector<std::string> payloads = sub.payloads("lab/bench1/reading");
    ASSERT_EQ(payloads.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(payloads[i]);
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(payloads[i]), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        const auto& row = rows[i];
        EXPECT_EQ(o.value("ts").toString(), row.value("timestamp"));
        EXPECT_EQ(QString::number(o.value("no").toInt()), row.value("no"));
        if (row.value("value").isEmpty())
            EXPECT_TRUE(o.value("value").isNull());
        else
            EXPECT_EQ(o.value("value").toDouble(), row.value("value").toDouble());
        for (const char* column : {"unit", "display", "prefix_unit", "coupling", "range"})
            EXPECT_EQ(o.value(column).toString(), row.value(column)) << column;
        EXPECT_EQ(o.value("overload").toBool(), row.value("overload") == "1");
    }
    // The status is kept by the broker; the readings are not.
    for (const MqttMessage& m : sub.messages())
        EXPECT_EQ(m.retain, false) << m.topic;
    MqttSubscriber late(broker.port(), "lab/#");
    ASSERT_TRUE(WaitFor([&] { return late.count("lab/bench1/status") == 1; }));
    EXPECT_EQ(late.last("lab/bench1/status"), "offline");
    EXPECT_EQ(late.count("lab/bench1/reading"), 0u);
}

TEST(QueltLog, ABrokerThatGoesAndComesBackMissesNoReading)
{
    MosquittoBroker broker;
    MqttSubscriber sub(broker.port(), "lab/#");
    Rig rig;
    ChildProcess& sim = rig.StartSim(1, "sweep", {"--interval", "20"});
    Logger log({"--port", rig.ws.File("COM1"), "--csv", "-", "--mqtt", Url(broker), "--name", "bench1"}, rig.ws.Path());
    ASSERT_TRUE(WaitFor([&] { return sub.count("lab/bench1/reading") >= 20; })) << log.Err().toStdString();
    broker.kill();
    ASSERT_TRUE(log.WaitForErr("lost the broker")) << log.Err().toStdString();
    Serve(1300);  // past the logger's first try, which finds nobody; the next is 2 s later
    broker.restart();
    sub.reconnect();  // back before the logger is
    ASSERT_TRUE(log.WaitForErr("again")) << log.Err().toStdString();
    sim.Signal(SIGSTOP);  // no more readings: the count stands
    Serve(300);
    const int lines = log.Lines();
    ASSERT_TRUE(WaitFor([&] { return Numbers(sub.payloads("lab/bench1/reading")).size() >= size_t(lines); }, 20000));
    EXPECT_EQ(Numbers(sub.payloads("lab/bench1/reading")), OneTo(lines));
    sim.Signal(SIGCONT);
    ASSERT_EQ(log.Stop(), 0);
    const QStringList told = QString::fromUtf8(log.Err()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(told.filter("lost the broker").size(), 1) << log.Err().toStdString();
}

TEST(QueltLog, ARefusedPasswordIsToldOnceAndTriedUntilTheBrokerTakesIt)
{
    MosquittoBroker::Options options;
    options.users = {{"lab", "right"}, {"watcher", "seen"}};
    MosquittoBroker broker(options);
    MqttSubscriber sub(broker.port(), "lab/#", {"watcher", "seen", ""});
    Rig rig;
    rig.StartSim(1, "steady", {"--interval", "50"});
    // The password from the service's environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUELT_LOG_PASSWORD", "wrong-one");
    Logger log({"--port", rig.ws.File("COM1"), "--mqtt", Url(broker, "lab"), "--name", "bench1"}, rig.ws.Path(), env);
    ASSERT_TRUE(log.WaitForErr("\n")) << log.Err().toStdString();
    ASSERT_TRUE(log.WaitForErr("refused")) << log.Err().toStdString();
    // Nobody reads the password out of the process afterwards.
    QFile environ(QString("/proc/%1/environ").arg(log.Process().processId()));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    EXPECT_FALSE(environ.readAll().contains("wrong-one"));
    Serve(2500);  // tries again meanwhile, told no more
    EXPECT_EQ(log.Process().state(), QProcess::Running);
    EXPECT_EQ(QString::fromUtf8(log.Err()).split('\n', Qt::SkipEmptyParts).filter("refused").size(), 1)
        << log.Err().toStdString();
    EXPECT_FALSE(log.Err().contains("wrong-one"));

    broker.setUsers({{"lab", "wrong-one"}, {"watcher", "seen"}});  // the broker comes round to it
    ASSERT_TRUE(WaitFor([&] { return sub.count("lab/bench1/reading") >= 3; }, 40000)) << log.Err().toStdString();
    ASSERT_EQ(log.Stop(), 0);
}

TEST(QueltLog, PublishesOverTlsToABrokerItsCaVouchesFor)
{
    MosquittoBroker::Options options;
    options.tls = true;
    MosquittoBroker broker(options);
    MqttSubscriber sub(broker.port(), "lab/#");
    Rig rig;
    rig.StartSim(1, "steady", {"--interval", "50"});
    const QString url = QString("mqtts://127.0.0.1:%1/lab").arg(broker.tlsPort());
    // No --name: the host name and the port's.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string topic = std::string("lab/") + host + "-COM1/reading";
    Logger log({"--port", rig.ws.File("COM1"), "--mqtt", url, "--cafile", QString::fromStdString(broker.caFile()),
                "--quiet"},
               rig.ws.Path());
    ASSERT_TRUE(WaitFor([&] { return sub.count(topic) >= 3; })) << log.Err().toStdString();
    ASSERT_EQ(log.Stop(SIGHUP), 0);
    EXPECT_TRUE(log.Err().isEmpty()) << log.Err().toStdString();

    // A CA that did not sign the broker's certificate: told once, and nothing sent.
    sub.clear();
    Logger doubting({"--port", rig.ws.File("COM1"), "--mqtt", url, "--cafile",
                     QString::fromStdString(broker.otherCaFile()), "--name", "bench2"},
                    rig.ws.Path());
    ASSERT_TRUE(doubting.WaitForErr("certificate")) << doubting.Err().toStdString();
    Serve(1500);
    EXPECT_EQ(QString::fromUtf8(doubting.Err()).split('\n', Qt::SkipEmptyParts).filter("certificate").size(), 1)
        << doubting.Err().toStdString();
    EXPECT_EQ(sub.count("lab/bench2/reading"), 0u);
    ASSERT_EQ(doubting.Stop(), 0);
}

}  // namespace e2e
