/*
 * Zips a small package, then hands the extractor 300 damaged copies of that archive, one at a
 * time. After each call it lists the shared work folder, where nothing may exist but the archive
 * and the destination tree, and a refused archive must have left the destination without entries.
 * Each round overwrites the archive and removes the destination, so no case sees files of an
 * earlier one.
 */
#include "core/Helpers/QXZipArchiveHelper.h"

#include "common/TestSupport.h"
#include "platform/MutationSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

constexpr int kMutations = 300;

// Opening with WriteOnly truncates, so a shorter archive keeps no tail of the one before. The file
// is closed on return, before callers read it by path.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entriesUnder(const QString& root)
{
    QStringList entries;
    // Hidden and System are needed to list dot files and broken links as well; a missing root
    // simply gives an empty list.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    return entries;
}

} // namespace

TEST(ZipArchiveHelperMutation, DamagedArchivesAnswerCleanlyAndStayInside)
{
    const QString root = heliant::test::makeTempDir("zipmutation");
    const QString package = root + "/source";
    writeFile(package + "/Contents/Info.plist", "<plist><dict/></plist>");
    writeFile(package + "/Contents/History/A.state", QByteArray(300, 's'));
    writeFile(package + "/Contents/History/resources/mask.bin", QByteArray(4000, '\x5a'));
    writeFile(package + "/Contents/Thumbnail", "thumbnail bytes of some length");
    QString errorText;
    ASSERT_TRUE(QXZipArchiveHelper::zipFolderToPath(package, root + "/original.zip", &errorText))
        << errorText.toStdString();
    const QByteArray original = readFile(root + "/original.zip");
    ASSERT_FALSE(original.isEmpty());

    // Everything extracted lands in the case's own folder inside `work`.
    const QString work = root + "/work";
    QDir().mkpath(work);
    heliant::test::Mutator mutator(31);
    const heliant::test::WorkBound bound(std::chrono::seconds(60), 1024);
    for (int i = 0; i < kMutations; ++i) {
        const QString archive = work + "/case.zip";
        writeFile(archive, mutator.mutate(original));
        const QString destination = work + "/out";
        // Either answer is accepted, since a mutation may miss what the extractor checks; `ok`
        // only selects the extra test below.
        const bool ok = QXZipArchiveHelper::unzipFileAtPathToDestination(archive, destination);
        for (const QString& entry : entriesUnder(work))
            EXPECT_TRUE(entry == archive || entry == destination || entry.startsWith(destination + "/"))
                << "mutation " << i << " made " << entry.toStdString();
        if (!ok) {
            EXPECT_EQ(entriesUnder(destination), QStringList()) << "mutation " << i << " left files behind";
        }
        QDir(destination).removeRecursively();
        ASSERT_FALSE(bound.pastDeadline()) << "mutation " << i << " ran past the deadline";
        ASSERT_FALSE(bound.overMemory()) << "mutation " << i << " grew the peak by " << bound.peakGrowthMiB() << " MiB";
    }
}
