/*
 * Exercises UserDefaults, a keyed settings store whose values live in property list files, one per
 * suite, with registered fallbacks underneath that stay in memory. Most tests follow one path: set
 * or register values, call resetForTesting(), then ask for the same suite again, so that whatever
 * the new instance returns must have come from disk. Files outlive a reset, so tests that write
 * use a suite name of their own or the standard instance. References taken before a reset are not
 * used after it.
 */
#include "platform/UserDefaults.h"

#include "platform/PropertyList.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <QStandardPaths>

#include <thread>
#include <vector>

using namespace platform;

namespace {

class UserDefaultsTest : public testing::Test {
protected:
    // Instances are shared across the process by name, so a registration made in one test would
    // still be visible in the next without a reset on both sides.
    void SetUp() override { UserDefaults::resetForTesting(); }
    void TearDown() override { UserDefaults::resetForTesting(); }

    // Must be set before the tests run: an unset variable gives an empty string, and every path
    // starts with an empty string.
    static QString configDir() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
};

} // namespace

TEST_F(UserDefaultsTest, RegisteredValuesAreFallbacksThatAreNeverPersisted)
{
    UserDefaults& defaults = UserDefaults::suite(QStringLiteral("suite"));
    defaults.registerDefaults({{QStringLiteral("flag"), true}, {QStringLiteral("n"), 5}});
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("n")), 5);
    EXPECT_TRUE(defaults.hasValueForKey(QStringLiteral("n")));

    defaults.setBoolForKey(false, QStringLiteral("flag")); // a set value wins over the registered one
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("flag")));
    defaults.removeObjectForKey(QStringLiteral("flag")); // and removing it shows the registered one again
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag")));

    defaults.setIntegerForKey(9, QStringLiteral("n"));
    // Dropping the instance also drops the registered 5, so the 9 read below can only come from
    // the file.
    UserDefaults::resetForTesting();
    UserDefaults& fresh = UserDefaults::suite(QStringLiteral("suite"));
    EXPECT_EQ(fresh.integerForKey(QStringLiteral("n")), 9); // persisted
    EXPECT_FALSE(fresh.hasValueForKey(QStringLiteral("flag"))); // registration is per instance
    EXPECT_FALSE(fresh.objectForKey(QStringLiteral("flag")).isValid());
}

TEST_F(UserDefaultsTest, TypedValuesPersistAndReadBackInAFreshInstance)
{
    const QVariantMap map {{QStringLiteral("a"), qint64(1)}, {QStringLiteral("b"), QStringLiteral("two")}};
    const QVariantList list {qint64(1), QStringLiteral("x"), true};
    // The explicit length matters: the literal starts with a zero byte, and without the 4 the
    // array would end there and be empty.
    const QByteArray data("\0\1\2\3", 4);
    {
        UserDefaults& d = UserDefaults::standard();
        d.setBoolForKey(true, QStringLiteral("bool"));
        // Too large for 32 bits, so a narrowing anywhere on the way to disk and back would show.
        // The 2.5 below is exact in binary, which allows a plain equality check.
        d.setIntegerForKey(-12345678901LL, QStringLiteral("int"));
        d.setDoubleForKey(2.5, QStringLiteral("double"));
        d.setStringForKey(QStringLiteral("hello ✓"), QStringLiteral("string"));
        EXPECT_TRUE(d.setObjectForKey(map, QStringLiteral("map")));
        EXPECT_TRUE(d.setObjectForKey(list, QStringLiteral("list")));
        EXPECT_TRUE(d.setObjectForKey(data, QStringLiteral("data")));
        EXPECT_TRUE(QFileInfo::exists(d.filePath()));
        EXPECT_TRUE(d.filePath().startsWith(configDir()));
    }
    UserDefaults::resetForTesting();
    UserDefaults& d = UserDefaults::standard();
    EXPECT_TRUE(d.boolForKey(QStringLiteral("bool")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("int")), -12345678901LL);
    EXPECT_EQ(d.doubleForKey(QStringLiteral("double")), 2.5);
    EXPECT_EQ(d.stringForKey(QStringLiteral("string")), QStringLiteral("hello ✓"));
    EXPECT_EQ(d.dictionaryForKey(QStringLiteral("map")), map);
    EXPECT_EQ(d.arrayForKey(QStringLiteral("list")), list);
    EXPECT_EQ(d.dataForKey(QStringLiteral("data")), data);
    // The file is a property list holding exactly what was set.
    const QVariantMap onDisk = readPropertyListFile(d.filePath()).toMap();
    // One entry for each setter call above. Another test that stores a key in the standard
    // instance could upset this count.
    EXPECT_EQ(onDisk.size(), 7);
    EXPECT_EQ(onDisk.value(QStringLiteral("map")).toMap(), map);
}

TEST_F(UserDefaultsTest, ConversionsBetweenKinds)
{
    UserDefaults& d = UserDefaults::suite(QStringLiteral("conv"));
    d.registerDefaults({{QStringLiteral("yes"), QStringLiteral("YES")},
        {QStringLiteral("zero"), QStringLiteral("0")},
        {QStringLiteral("num"), QStringLiteral("12.75")},
        {QStringLiteral("real"), 3.9},
        {QStringLiteral("map"), QVariantMap {{QStringLiteral("k"), 1}}}});
    EXPECT_TRUE(d.boolForKey(QStringLiteral("yes")));
    EXPECT_FALSE(d.boolForKey(QStringLiteral("zero")));
    // The text "12.75" is parsed as a number and cut to 12, while the double getter keeps the
    // fraction.
    EXPECT_EQ(d.integerForKey(QStringLiteral("num")), 12);
    EXPECT_EQ(d.doubleForKey(QStringLiteral("num")), 12.75);
    // Truncated, not rounded: 3.9 gives 3.
    EXPECT_EQ(d.integerForKey(QStringLiteral("real")), 3);
    EXPECT_TRUE(d.boolForKey(QStringLiteral("real")));
    // Wrong kinds answer empty values, missing keys the zero values.
    EXPECT_TRUE(d.stringForKey(QStringLiteral("map")).isEmpty());
    EXPECT_TRUE(d.arrayForKey(QStringLiteral("map")).isEmpty());
    EXPECT_TRUE(d.dictionaryForKey(QStringLiteral("yes")).isEmpty());
    EXPECT_TRUE(d.dataForKey(QStringLiteral("yes")).isEmpty());
    EXPECT_FALSE(d.boolForKey(QStringLiteral("missing")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("missing")), 0);
    EXPECT_EQ(d.stringForKey(QStringLiteral("real")), QStringLiteral("3.9"));
}

TEST_F(UserDefaultsTest, RefusedValueChangesNothingAndInvalidValueRemoves)
{
    UserDefaults& d = UserDefaults::suite(QStringLiteral("refuse"));
    d.setStringForKey(QStringLiteral("kept"), QStringLiteral("k"));
    // A QSize is a valid QVariant but has no property list form, so the setter returns false and
    // the earlier string stays.
    EXPECT_FALSE(d.setObjectForKey(QVariant(QSize(1, 2)), QStringLiteral("k")));
    EXPECT_EQ(d.stringForKey(QStringLiteral("k")), QStringLiteral("kept"));
    // An invalid QVariant is not refused like the QSize: it counts as a removal and succeeds.
    EXPECT_TRUE(d.setObjectForKey(QVariant(), QStringLiteral("k")));
    EXPECT_FALSE(d.hasValueForKey(QStringLiteral("k")));
    UserDefaults::resetForTesting();
    // The removal has to reach the file too, otherwise "kept" would come back here.
    EXPECT_FALSE(UserDefaults::suite(QStringLiteral("refuse")).hasValueForKey(QStringLiteral("k")));
}

TEST_F(UserDefaultsTest, RegistrationFromAPlistFile)
{
    const QString path = QDir(heliant::test::makeTempDir()).filePath(QStringLiteral("UserDefaults.plist"));
    ASSERT_TRUE(writePropertyListFile(path, QVariantMap {{QStringLiteral("QXsample"), qint64(3)}}, PropertyListFormat::Xml));
    UserDefaults& d = UserDefaults::standard();
    Error error;
    ASSERT_TRUE(d.registerDefaultsFromFile(path, &error)) << error.description().toStdString();
    EXPECT_EQ(d.integerForKey(QStringLiteral("QXsample")), 3);

    QFile bad(path);
    // WriteOnly truncates, so the good list is replaced by XML that breaks off after a key with no
    // value.
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<plist><dict><key>x</key>");
    bad.close();
    EXPECT_FALSE(d.registerDefaultsFromFile(path, &error));
    EXPECT_TRUE(error);
    // The error object is still set from the previous call, so only the return value says anything
    // here.
    EXPECT_FALSE(d.registerDefaultsFromFile(path + QStringLiteral(".missing"), &error));
    // Neither failed load disturbs the 3 registered earlier.
    EXPECT_EQ(d.integerForKey(QStringLiteral("QXsample")), 3);
}

TEST_F(UserDefaultsTest, DamagedFileIsSetAsideNotOverwritten)
{
    // The instance is created only to learn its path, then discarded so that the next suite() call
    // has to load the damaged file.
    const QString path = UserDefaults::suite(QStringLiteral("damaged")).filePath();
    UserDefaults::resetForTesting();
    // Nothing has been stored in this suite yet, so the folder may not exist.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Starts with the binary property list signature, but what follows is not a valid body.
    file.write("bplist00 damaged contents");
    file.close();

    UserDefaults& d = UserDefaults::suite(QStringLiteral("damaged"));
    EXPECT_FALSE(d.hasValueForKey(QStringLiteral("x")));
    // This save is the step that could destroy the old bytes, so the copy set aside is checked
    // after it.
    d.setIntegerForKey(1, QStringLiteral("x"));
    QFile aside(path + QStringLiteral(".damaged"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("bplist00 damaged contents"));
}

TEST_F(UserDefaultsTest, SuitesAreSeparateFilesAndNamesStayInsideTheConfigFolder)
{
    UserDefaults& a = UserDefaults::suite(QStringLiteral("com.example.a"));
    // Used as a raw path, this name would climb two folders up; the parent folder check below
    // shows that it does not.
    UserDefaults& b = UserDefaults::suite(QStringLiteral("../../escape"));
    a.setIntegerForKey(1, QStringLiteral("k"));
    b.setIntegerForKey(2, QStringLiteral("k"));
    EXPECT_EQ(a.integerForKey(QStringLiteral("k")), 1);
    EXPECT_EQ(b.integerForKey(QStringLiteral("k")), 2);
    EXPECT_EQ(QFileInfo(b.filePath()).absolutePath(), QDir(configDir()).absolutePath());
    // Compares addresses: asking again for a name yields the same object, not a second one over
    // the same file.
    EXPECT_EQ(&UserDefaults::suite(QStringLiteral("com.example.a")), &a);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing)
{
    UserDefaults& d = UserDefaults::suite(QStringLiteral("threads"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            // Each thread writes its own keys, t0_0 to t3_24 overall, so no write replaces another
            // and 4 * 25 = 100 must remain.
            for (int i = 0; i < 25; ++i)
                d.setIntegerForKey(i, QStringLiteral("t%1_%2").arg(t).arg(i));
        });
    // The threads hold a reference to the instance, so all must finish before the reset.
    for (auto& t : threads)
        t.join();
    UserDefaults::resetForTesting();
    EXPECT_EQ(UserDefaults::suite(QStringLiteral("threads")).dictionaryRepresentation().size(), 100);
}
