/*
 * Checks a set of free helper functions one by one: casts, text and path handling, list
 * operations, property lists, colours, images, folders, main-thread calls and delayed operations.
 * Most tests run a table of inputs and expected results through a loop and attach the input to the
 * failure message. The file tests work on real folders and read XDG_DATA_HOME from the
 * environment. The last two tests hand over work to be run later, so they turn the event loop
 * until the result shows up or ten seconds have passed.
 */
#include "frameworks/QXAdditions.h"

#include "platform/MainThread.h"
#include "platform/PropertyList.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {
// The virtual destructor makes the type polymorphic, which a cast checked at run time needs.
struct Animal {
    virtual ~Animal() = default;
};
struct Cat : Animal { };
struct Dog : Animal { };

// A failed ASSERT_TRUE returns from this helper only, so the calling test carries on. The QFile
// closes when it goes out of scope, which puts the bytes on disk before the caller looks at the
// file.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

TEST(QXAdditions, CastTo)
{
    // Held as an Animal pointer, so castTo has to go by the object's real type. A cast to the
    // wrong type gives null, and so does a null input. The raw pointer form follows the same rule.
    std::shared_ptr<Animal> cat = std::make_shared<Cat>();
    EXPECT_EQ(castTo<Cat>(cat).get(), cat.get());
    EXPECT_EQ(castTo<Dog>(cat), nullptr);
    EXPECT_EQ(castTo<Dog>(std::shared_ptr<Animal>()), nullptr);
    EXPECT_EQ(castTo<Cat>(cat.get()), cat.get());
    EXPECT_EQ(castTo<Dog>(cat.get()), nullptr);
}

TEST(QXAdditions, Strings)
{
    EXPECT_TRUE(isEmpty(QString()));
    EXPECT_TRUE(isEmpty(QStringLiteral("")));
    EXPECT_FALSE(isEmpty(QStringLiteral(" ")));
    EXPECT_EQ(trim(QStringLiteral(" \t a b \n")), QStringLiteral("a b"));
    // 36 characters are 32 hex digits and 4 hyphens, so the text has no braces around it.
    EXPECT_EQ(stringWithUUID().size(), 36);
    EXPECT_NE(stringWithUUID(), uuidString());
    const QString uuid = uuidString();
    // QString compares case-sensitively, so a single lower-case hex digit would fail here.
    EXPECT_EQ(uuid, uuid.toUpper());

    struct Case {
        const char* path;
        bool windows;
        const char* last;
    };
    // A Windows path starts with one drive letter and a colon, or with two backslashes. "CD:\x"
    // has two letters before the colon and is refused, yet its last component is still cut at the
    // backslash. With no separator, as in "C:", the whole text comes back.
    const Case cases[] = {
        {"C:\\Users\\me\\photo.tif", true, "photo.tif"},
        {"d:/images/a.jpg", true, "a.jpg"},
        {"\\\\server\\share\\x.png", true, "x.png"},
        {"C:", true, "C:"},
        {"/home/me/photo.tif", false, "photo.tif"},
        {"photo.tif", false, "photo.tif"},
        {"CD:\\x", false, "x"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWinPath(QString::fromUtf8(c.path)), c.windows) << c.path;
        EXPECT_EQ(lastWinPathComponent(QString::fromUtf8(c.path)), QString::fromUtf8(c.last)) << c.path;
    }
}

TEST(QXAdditions, MoveObjectToIndex)
{
    struct Case {
        int object;
        qsizetype index;
        bool moved;
        QList<int> after;
    };
    // The index is the object's position after the move: taking 1 out of 1,2,3,4 leaves 2,3,4, and
    // putting it in at 2 gives 2,3,1,4. The refused rows are an object already in place, one not
    // in the list, an index one past the last (4) and a negative index. A refused move leaves the
    // list as it was.
    const Case cases[] = {
        {1, 2, true, {2, 3, 1, 4}},
        {4, 0, true, {4, 1, 2, 3}},
        {2, 1, false, {1, 2, 3, 4}},
        {9, 0, false, {1, 2, 3, 4}},
        {1, 4, false, {1, 2, 3, 4}},
        {1, -1, false, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // The move changes the list in place, so each case starts with a new one.
        QList<int> list {1, 2, 3, 4};
        // Has to be asked before the move. Afterwards the object already sits at the index, and
        // the answer would be false.
        EXPECT_EQ(canMoveObjectToIndex(list, c.object, c.index), c.moved) << c.object << "->" << c.index;
        EXPECT_EQ(moveObjectToIndex(list, c.object, c.index), c.moved);
        EXPECT_EQ(list, c.after);
    }
}

TEST(QXAdditions, FilterMapSort)
{
    const QList<int> numbers {5, 2, 8, 1};
    // The test is strict, so 2 itself drops out, and the remaining numbers keep their order.
    EXPECT_EQ(filteredBy(numbers, [](int n) { return n > 2; }), (QList<int> {5, 8}));
    EXPECT_EQ(map(numbers, [](int n) { return QString::number(n * 2); }),
        (QList<QString> {QStringLiteral("10"), QStringLiteral("4"), QStringLiteral("16"), QStringLiteral("2")}));

    // The id takes no part in the sorting. It only tells apart entries with equal names and ranks,
    // such as 2 and 4.
    auto item = [](const char* name, int rank, int id) {
        return QVariant(QVariantMap {{QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("rank"), rank},
            {QStringLiteral("id"), id}});
    };
    const QVariantList items {item("b", 2, 1), item("a", 2, 2), item("c", 1, 3), item("a", 2, 4)};
    auto ids = [](const QVariantList& list) {
        QList<int> out;
        for (const QVariant& v : list)
            out.append(v.toMap().value(QStringLiteral("id")).toInt());
        return out;
    };
    // Rank decides first, so id 3 with rank 1 leads. Among the rank 2 entries the name decides:
    // both "a" entries (2, 4), then "b" (1). Entries equal in both keys keep their input order.
    EXPECT_EQ(ids(sortedByKeys(items, {QStringLiteral("rank"), QStringLiteral("name")})), (QList<int> {3, 2, 4, 1}));
    // Descending by name gives c, b, a, a. The two equal entries still come as 2, 4, so simply
    // reversing an ascending result would not do: it would give 4, 2.
    EXPECT_EQ(ids(sortedByKeys(items, {QStringLiteral("name")}, false)), (QList<int> {3, 1, 2, 4}));
}

TEST(QXAdditions, PathsAndUrls)
{
    // The space and the non-ASCII letter are percent-encoded in a URL, so the way back has to
    // decode them to get the same paths.
    const QStringList paths {QStringLiteral("/tmp/a b.tif"), QStringLiteral("/x/ü.jpg")};
    const QList<QUrl> urls = URLsArray(paths);
    ASSERT_EQ(urls.size(), 2);
    EXPECT_TRUE(urls[0].isLocalFile());
    EXPECT_EQ(pathsArray(urls), paths);
    // A URL that is not a local file is left out, not turned into a path.
    EXPECT_EQ(pathsArray({QUrl(QStringLiteral("https://example.com/a"))}), QStringList());
}

TEST(QXAdditions, DataDigestAndSerialization)
{
    EXPECT_EQ(md5(QByteArray("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // Text and bytes have to give the same digest, so the text cannot be hashed in QString's own
    // UTF-16 form. Plain ASCII does not show which 8-bit encoding is used.
    EXPECT_EQ(md5(QStringLiteral("abc")), md5(QByteArray("abc")));
    const QVariantMap dictionary {{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x")}};
    const QByteArray bytes = plistSerialization(dictionary);
    EXPECT_EQ(platform::propertyListFromData(bytes).toMap().value(QStringLiteral("a")).toString(), QStringLiteral("x"));
    // Serializing the same dictionary twice has to give identical bytes, so the output can be
    // compared or hashed.
    EXPECT_EQ(bytes, plistSerialization(dictionary));
    // A QSize has no property list counterpart. One such value makes the whole result empty, so no
    // partial output comes back.
    EXPECT_TRUE(plistSerialization({{QStringLiteral("bad"), QVariant(QSize(1, 1))}}).isEmpty());
}

TEST(QXAdditions, ColourFromHexText)
{
    struct Case {
        const char* text;
        QColor colour;
    };
    // The prefix may be "#", "0x" or absent, letter case is ignored and outer spaces are trimmed.
    // Eight digits are read as red, green, blue, alpha, so #11223344 has alpha 0x44. QColor's own
    // eight-digit form puts alpha first and would take 0x11. Three or seven digits, non-hex
    // letters and empty text give an invalid colour.
    const Case cases[] = {
        {"#FF8000", QColor(255, 128, 0)},
        {"ff8000", QColor(255, 128, 0)},
        {"0x0000FF", QColor(0, 0, 255)},
        {"#11223344", QColor(0x11, 0x22, 0x33, 0x44)},
        {" #000000 ", QColor(0, 0, 0)},
        {"#FFF", QColor()},
        {"#GG0000", QColor()},
        {"", QColor()},
        {"#FF80001", QColor()},
    };
    for (const Case& c : cases) {
        const QColor colour = qxColorWithCalibratedHEXString(QString::fromUtf8(c.text));
        EXPECT_EQ(colour.isValid(), c.colour.isValid()) << c.text;
        // The components of an invalid colour mean nothing, so only valid ones are compared by
        // value.
        if (c.colour.isValid()) {
            EXPECT_EQ(colour.rgba(), c.colour.rgba()) << c.text;
        }
    }
}

TEST(QXAdditions, ResizeImage)
{
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // 40 x 20 becomes exactly 10 x 30: the image is stretched to the size asked for and its
    // proportions are not kept.
    const QImage resized = resizeImageToNewSize(image, QSize(10, 30));
    EXPECT_EQ(resized.size(), QSize(10, 30));
    // Takes the pixel in the middle, away from the edges. Building a QColor from a QRgb drops the
    // alpha, so only red, green and blue are compared here.
    EXPECT_EQ(QColor(resized.pixel(5, 15)), QColor(Qt::red));
    // A size with a zero side and a null source image both give a null image.
    EXPECT_TRUE(resizeImageToNewSize(image, QSize(0, 10)).isNull());
    EXPECT_TRUE(resizeImageToNewSize(QImage(), QSize(10, 10)).isNull());
}

TEST(QXAdditions, FindOrCreateDirectory)
{
    platform::Error error;
    const QString path = findOrCreateDirectoryInDomainAppendPathComponent(
        QXSearchPathDirectory::ApplicationSupportDirectory, QXSearchPathDomain::UserDomainMask,
        QStringLiteral("ZanTrow Software/HeliantHDR/Logs"), &error);
    // Stops the test here, since the checks below need a real path.
    ASSERT_FALSE(path.isEmpty()) << error.message.toStdString();
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    // The second call finds the folder in place and has to return the same path. It also shows
    // that the error argument can be left out.
    EXPECT_EQ(findOrCreateDirectoryInDomainAppendPathComponent(QXSearchPathDirectory::ApplicationSupportDirectory,
                  QXSearchPathDomain::UserDomainMask,
                  QStringLiteral("ZanTrow Software/HeliantHDR/Logs")),
        path); // the existing one

    // Three ways to leave the base folder: a leading "..", a ".." too many further in, and an
    // absolute path. In "a/../../outside" the first ".." only cancels "a", and the second one
    // climbs out.
    for (const char* escape : {"../outside", "a/../../outside", "/etc/x"}) {
        // Cleared on each pass, so that an error left by the previous path cannot satisfy the
        // domain check.
        error = {};
        EXPECT_TRUE(findOrCreateDirectoryInDomainAppendPathComponent(QXSearchPathDirectory::ApplicationSupportDirectory,
            QXSearchPathDomain::UserDomainMask,
            QString::fromUtf8(escape), &error)
                        .isEmpty())
            << escape;
        EXPECT_EQ(error.domain, kQXFileErrorDomain);
    }
    // A file in the way.
    writeFile(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("blocked")), "x");
    // "blocked" is a plain file, so no folder can be made below it and the result is empty.
    EXPECT_TRUE(findOrCreateDirectoryInDomainAppendPathComponent(QXSearchPathDirectory::ApplicationSupportDirectory,
        QXSearchPathDomain::UserDomainMask,
        QStringLiteral("blocked/sub"), &error)
                    .isEmpty());
}

TEST(QXAdditions, SizeForContentsAndFilesSortedByModDate)
{
    const QString dir = heliant::test::makeTempDir(QStringLiteral("sizes"));
    QDir().mkpath(dir + QStringLiteral("/sub/deeper"));
    writeFile(dir + QStringLiteral("/a.bin"), QByteArray(100, 'a'));
    writeFile(dir + QStringLiteral("/sub/b.bin"), QByteArray(20, 'b'));
    writeFile(dir + QStringLiteral("/sub/deeper/.hidden"), QByteArray(3, 'c'));
    platform::Error error;
    // 100 + 20 + 3 bytes: subfolders are followed to any depth used here, hidden files count, and
    // the folders themselves add nothing.
    EXPECT_EQ(sizeForContentsAtPath(dir, &error), 123);
    EXPECT_EQ(sizeForContentsAtPath(dir + QStringLiteral("/a.bin"), &error), 100);
    // The error stays null through both successful calls, so it can be used to tell success from
    // failure.
    EXPECT_TRUE(error.isNull());
    // A missing path also gives 0, as an empty folder would. Only the error tells the two apart.
    EXPECT_EQ(sizeForContentsAtPath(dir + QStringLiteral("/missing"), &error), 0);
    EXPECT_FALSE(error.isNull());

    const QString sorted = heliant::test::makeTempDir(QStringLiteral("sorted"));
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    // The expected order, oldest to newest, differs from both the order of creation and the
    // alphabetical one, so neither can pass by chance.
    const QStringList names {QStringLiteral("newest"), QStringLiteral("oldest"), QStringLiteral("middle")};
    // Seconds added to the base time, one for each name in the list above: "oldest" lies 100
    // seconds before "newest", and "middle" 50.
    const int ages[] = {0, -100, -50};
    for (int i = 0; i < 3; ++i) {
        const QString path = sorted + QLatin1Char('/') + names[i];
        if (i == 2)
            QDir().mkpath(path); // folders are entries too
        else
            writeFile(path, "x");
        const qint64 seconds = base.addSecs(ages[i]).toSecsSinceEpoch();
        // utimensat takes the access time first and the modification time second; both get the
        // same value. This has to come after the entry is created, because creating and writing it
        // sets the time to now.
        const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
    }
    const QStringList expected {sorted + QStringLiteral("/oldest"), sorted + QStringLiteral("/middle"),
        sorted + QStringLiteral("/newest")};
    EXPECT_EQ(filesSortedByModDateFromDir(sorted), expected);
    EXPECT_TRUE(filesSortedByModDateFromDir(sorted + QStringLiteral("/missing")).isEmpty());
}

TEST(QXAdditions, MainThreadPostingAndBlocks)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    std::atomic<int> hits {0};
    std::atomic<bool> onMain {false};
    QVariantMap info;
    // Only the address is used, as the key under which the observer is removed again.
    int owner = 0;
    center.addObserver(
        QStringLiteral("QXAdditionsTestNote"), nullptr,
        [&](const platform::Notification& n) {
            // The count goes up last, so once it reads 2 the thread flag and the user info of that
            // notification are already stored.
            onMain = platform::isMainThread();
            info = n.userInfo;
            ++hits;
        },
        &owner);
    mainThredPostNotificationName(QStringLiteral("QXAdditionsTestNote"), nullptr);
    EXPECT_EQ(hits, 1); // on the main thread: at once
    // join() blocks the main thread until the worker ends, so the post must return without waiting
    // for its delivery, or both threads would hang. The delivery comes later, when waitUntil lets
    // the event loop run.
    std::thread([] {
        mainThredPostNotificationName(QStringLiteral("QXAdditionsTestNote"), nullptr, {{QStringLiteral("k"), 1}});
    }).join();
    EXPECT_TRUE(heliant::test::waitUntil([&] { return hits == 2; }, 10s));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(info.value(QStringLiteral("k")).toInt(), 1);
    // The default centre outlives this test while the handler holds references to its locals, so
    // the observer must be gone before they are.
    center.removeObserver(&owner);

    bool inlineRan = false;
    // On the main thread the block has run by the time the call returns, so a plain bool will do.
    performMainThreadBlock([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);
    std::atomic<bool> fromThreadOnMain {false};
    // The flag turns true only if the block ran and did so on the main thread. Run on the worker,
    // it would store false and the wait would time out.
    std::thread([&] { performMainThreadBlock([&] { fromThreadOnMain = platform::isMainThread(); }); }).join();
    EXPECT_TRUE(heliant::test::waitUntil([&] { return fromThreadOnMain.load(); }, 10s));
}

TEST(QXAdditions, ScheduledOperationsAreReplacedPerTarget)
{
    // The values do not matter: the two addresses serve as different targets.
    int a = 0, b = 0;
    std::vector<QString> ran;
    // A pending operation is known by its target and its name together. "a2" has both in common
    // with "a1" and replaces it, while "b" has the same name on another target and stays.
    scheduleOperationAfterDelay(&a, QStringLiteral("refresh"), 0.02, [&] { ran.push_back(QStringLiteral("a1")); });
    scheduleOperationAfterDelay(&b, QStringLiteral("refresh"), 0.02, [&] { ran.push_back(QStringLiteral("b")); });
    scheduleOperationAfterDelay(&a, QStringLiteral("refresh"), 0.02, [&] { ran.push_back(QStringLiteral("a2")); });
    scheduleOperationAfterDelay(&a, QStringLiteral("other"), 0.02, [&] { ran.push_back(QStringLiteral("other")); });
    cancelScheduledOperation(&a, QStringLiteral("other"));
    EXPECT_TRUE(heliant::test::waitUntil([&] { return ran.size() >= 2; }, 10s));
    // Waits five times the 0.02 s delay longer, so that a replaced or cancelled operation that
    // still fired would show up in the list.
    heliant::test::spinEventLoop(100ms);
    // Sorted because the order between the two targets is not what is tested.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<QString> {QStringLiteral("a2"), QStringLiteral("b")}));
}
