// The --mqtt URL, topic levels and the password file: what is taken, and the
// message for what is not.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "mqtt/MqttPublisher.h"

namespace {

struct GoodUrl {
    const char* url;
    bool tls;
    const char* user;
    const char* host;
    int port;
    const char* prefix;
};

TEST(MqttUrl, TakesTheFormsItNames)
{
    const GoodUrl cases[] = {
        {"mqtt://broker/lab", false, "", "broker", 1883, "lab"},
        {"mqtts://broker/lab", true, "", "broker", 8883, "lab"},
        {"MQTT://broker.example.org:1884/lab/bench-3", false, "", "broker.example.org", 1884, "lab/bench-3"},
        {"mqtts://logger@10.0.0.7:65535/a/b/c", true, "logger", "10.0.0.7", 65535, "a/b/c"},
        {"mqtt://[::1]/lab", false, "", "::1", 1883, "lab"},
        {"mqtt://ann@[fe80::1]:1/lab", false, "ann", "fe80::1", 1, "lab"},
        {"mqtt://[2001:db8::7]:8883/lab", false, "", "2001:db8::7", 8883, "lab"},
        {"mqtt://a%40b@host/lab", false, "a@b", "host", 1883, "lab"},
        {"mqtt://host/Labor über/Prüfstand", false, "", "host", 1883, "Labor über/Prüfstand"},
    };
    for (const GoodUrl& c : cases) {
        SCOPED_TRACE(c.url);
        MqttUrl url;
        ASSERT_NO_THROW(url = parseMqttUrl(c.url));
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.prefix, c.prefix);
    }
}

std::string messageFor(const std::string& url)
{
    try {
        parseMqttUrl(url);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(taken)";
}

TEST(MqttUrl, RefusesWhatIsNotOfTheFormWithTheReason)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://broker/lab", "must begin with mqtt:// or mqtts://"},
        {"broker/lab", "must begin with mqtt:// or mqtts://"},
        {"mqtt://broker", "the topic prefix is missing"},
        {"mqtt://broker/", "the topic prefix is missing"},
        {"mqtt://broker:1883", "the topic prefix is missing"},
        {"mqtt://broker/lab/", "ends with '/'"},
        {"mqtt://broker//lab", "empty level"},
        {"mqtt://broker/lab//x", "empty level"},
        {"mqtt://broker/lab/+", "\"+\" contains '+'"},
        {"mqtt://broker/lab/#", "contains '#'"},
        {"mqtt://broker/$SYS/x", "may not begin with '$'"},
        {"mqtt://broker:0/lab", "port \"0\" is not a number from 1 to 65535"},
        {"mqtt://broker:65536/lab", "port \"65536\""},
        {"mqtt://broker:/lab", "port \"\""},
        {"mqtt://broker:12ab/lab", "port \"12ab\""},
        {"mqtt://broker:-1/lab", "port \"-1\""},
        {"mqtt:///lab", "the host is missing"},
        {"mqtt://user@/lab", "the host is missing"},
        {"mqtt://@broker/lab", "user name before '@' is empty"},
        {"mqtt://bro ker/lab", "\"bro ker\" is not a host name or address"},
        {"mqtt://300.1.1.1/lab", "\"300.1.1.1\" is not an IPv4 address"},
        {"mqtt://::1/lab", "goes in brackets"},
        {"mqtt://[::1/lab", "no closing ']'"},
        {"mqtt://[::g]/lab", "\"::g\" is not an IPv6 address"},
        {"mqtt://[::1]x/lab", "only \":PORT\" may follow"},
        {"mqtt://a%4@host/lab", "'%' that is not followed by two hexadecimal digits"},
    };
    for (const auto& [url, why] : cases) {
        SCOPED_TRACE(url);
        const std::string message = messageFor(url);
        EXPECT_EQ(message.rfind("invalid --mqtt URL \"" + std::string(url) + "\": ", 0), 0u) << message;
        EXPECT_NE(message.find(why), std::string::npos) << message;
    }
}

TEST(MqttUrl, RefusesAPasswordWithoutShowingIt)
{
    const std::string message = messageFor("mqtt://ann:s3cret@broker:1883/lab");
    EXPECT_EQ(message, "invalid --mqtt URL \"mqtt://ann:***@broker:1883/lab\": a password does not belong in the URL, "
                       "where every user of this machine can read it; give it with --password-file");
    EXPECT_NE(messageFor("mqtts://:x@broker/lab").find("--password-file"), std::string::npos);
}

TEST(MqttTopicLevel, TakesPlainLevelsAndSaysWhyNotOthers)
{
    const std::pair<std::string, const char*> cases[] = {
        {"bench-pc-COM1", nullptr},
        {"Prüfstand 2", nullptr},
        {"$x", nullptr},  // only as NAME, below the prefix
        {"", "is empty"},
        {"a+b", "contains '+'"},
        {"#", "contains '#'"},
        {"a/b", "contains '/'"},
        {std::string("a\0b", 3), "contains a NUL character"},
        {"\xff\xfe", "is not valid UTF-8"},
        {"caf\xc3", "is not valid UTF-8"},
    };
    for (const auto& [level, why] : cases) {
        SCOPED_TRACE(level);
        std::string reason;
        EXPECT_EQ(isValidTopicLevel(level, &reason), why == nullptr);
        EXPECT_EQ(reason, why ? why : "");
    }
}

class PasswordFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text, mode_t mode)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string messageFor(const std::string& path)
    {
        try {
            readPasswordFile(path);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "(taken)";
    }
    QTemporaryDir dir;
};

TEST_F(PasswordFile, GivesTheFirstLineWithoutItsEnd)
{
    EXPECT_EQ(readPasswordFile(write("a", "s3cret\n", 0600)), "s3cret");
    EXPECT_EQ(readPasswordFile(write("b", "s3cret\r\nsecond line\n", 0400)), "s3cret");
    EXPECT_EQ(readPasswordFile(write("c", "no line end", 0600)), "no line end");
    EXPECT_EQ(readPasswordFile(write("d", " spaces kept \n", 0600)), " spaces kept ");
}

TEST_F(PasswordFile, RefusesOneOthersMayReachAndSaysWhatToDo)
{
    for (const mode_t mode : {0640, 0604, 0620, 0602, 0644, 0666}) {
        SCOPED_TRACE(mode);
        const std::string path = write("open", "s3cret\n", mode);
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", unsigned(mode));
        EXPECT_EQ(messageFor(path), "the password file \"" + path + "\" may be read or written by others than its owner (mode " +
                                        octal + "); make it private with chmod 600");
    }
}

TEST_F(PasswordFile, RefusesWhatIsNoReadableRegularFile)
{
    const std::string missing = dir.filePath("missing").toStdString();
    EXPECT_EQ(messageFor(missing), "cannot read the password file \"" + missing + "\": No such file or directory");
    EXPECT_EQ(messageFor(dir.path().toStdString()), "the password file \"" + dir.path().toStdString() + "\" is not a regular file");
    const std::string empty = write("empty", "\n", 0600);
    EXPECT_EQ(messageFor(empty), "the password file \"" + empty + "\" holds no password on its first line");
    if (::geteuid() != 0) {  // root reads it anyway
        const std::string unreadable = write("unreadable", "x\n", 0200);
        EXPECT_NE(messageFor(unreadable).find("cannot read the password file"), std::string::npos);
    }
}

TEST(ReadableFile, NamesWhatItChecks)
{
    EXPECT_NO_THROW(checkReadableFile("/etc/passwd", "CA file"));
    try {
        checkReadableFile("/nonexistent/ca.crt", "CA file");
        ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "cannot read the CA file \"/nonexistent/ca.crt\": No such file or directory");
    }
    EXPECT_THROW(checkReadableFile("/etc", "CA file"), std::invalid_argument);
}

}  // namespace
