#pragma once

#include <QString>
#include <QUrl>

// Zip archives of package folders and look packs.
class QXZipArchiveHelper {
public:
    // Extracts every entry into `destination`, overwriting files. Refuses (and extracts
    // nothing of) an archive with an entry that would land outside the destination or pass
    // through a symbolic link, with too many entries, or whose headers expand beyond the
    // limits (the user default "QXZipMaximumUncompressedSize", 4 GiB unless set, and a ratio
    // to the archive's size). When the bytes themselves break a limit or an entry is
    // damaged, extraction stops and the files and folders it made are removed again.
    static bool unzipFileAtPathToDestination(const QString& archivePath, const QString& destination);
    // Replaces the package folder at `url` by a zip archive of its contents.
    static bool zipDocumentAtURL(const QUrl& url);
    // Extracts the archive into a new temporary folder and answers its URL; empty on failure.
    // The folder lives until removeUnzippedDocumentAtURL or the end of the process.
    static QUrl unzipDocumentAtURL(const QUrl& url);
    // Removes a folder made by unzipDocumentAtURL; other paths are left alone.
    static bool removeUnzippedDocumentAtURL(const QUrl& folderUrl);

    // A zip of every file of `folder`, at any depth, under its relative path.
    static bool zipFolderToPath(const QString& folder, const QString& archivePath, QString* errorText = nullptr);
};
