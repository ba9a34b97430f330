/*
 * Builds game installations on disk from descriptions, along with the JSON that describes them.
 * Each file's bytes come from produce, which hands them piece by piece to a sink; writeFile hashes
 * and stores them in one pass, while describeFile just hashes them. createInstallation writes the
 * files, collects an entry for each, turns the entries into the manifest payload and passes that
 * payload to the signer if there is one. createLauncherComponents follows the same order for the
 * bootstrapper and its inventory, because the JSON needs the hash that writing yields.
 */
#include "support/InstallationFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "integrity/PathRules.h"
#include "platform/Sha256.h"

using namespace Qt::StringLiterals;

namespace InstallationFixture {

namespace {

// A multiple of 8, so fill uses up whole 64-bit words in each full piece and just the last piece
// of a file can drop leftover bytes. A size that is not a multiple of 8 would make the generated
// bytes depend on where the pieces are cut.
constexpr qint64 pieceBytes = 1048576;

// xorshift64*: fast, and every seed gives its own stream.
class ByteStream
{
public:
    // Multiplying by an odd constant keeps different seeds different modulo 2^64. The added
    // constant gives seed 0 a nonzero state, which matters because xorshift never leaves the zero
    // state.
    explicit ByteStream(quint64 seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}

    void fill(char *data, qint64 size)
    {
        qint64 i = 0;
        while (i < size) {
            m_state ^= m_state >> 12;
            m_state ^= m_state << 25;
            m_state ^= m_state >> 27;
            quint64 word = m_state * 0x2545F4914F6CDD1Dull;
            // Takes the low byte first by shifting, so the bytes do not depend on the host's byte
            // order. With size 10, the second word gives two bytes and its other six are dropped.
            for (int b = 0; b < 8 && i < size; ++b, ++i) {
                data[i] = char(word & 0xff);
                word >>= 8;
            }
        }
    }

private:
    quint64 m_state;
};

// Calls sink with the file's bytes piece by piece.
template<typename Sink>
bool produce(const FileSpec &spec, Sink &&sink)
{
    // Given content goes to the sink in one call, even when it is empty, and spec.size and
    // spec.seed are ignored. A generated file of size 0 never reaches the sink and still succeeds.
    if (spec.content)
        return sink(spec.content->constData(), spec.content->size());
    ByteStream stream(spec.seed);
    QByteArray piece(qMin(spec.size, pieceBytes), Qt::Uninitialized);
    for (qint64 done = 0; done < spec.size;) {
        // The last piece is cut to what remains: 2500000 bytes go out as 1048576, 1048576 and
        // 402848.
        const qint64 count = qMin(pieceBytes, spec.size - done);
        stream.fill(piece.data(), count);
        if (!sink(piece.constData(), count))
            return false;
        done += count;
    }
    return true;
}

// As the launcher's repair writes them: executable for what a launch starts.
bool makeExecutable(const QString &path, QString &error)
{
    // Equals mode 0755: everyone may read and execute, the owner may also write.
    if (QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return true;
    error = u"cannot make %1 executable"_s.arg(path);
    return false;
}

} // namespace

FileSpec generatedFile(const QString &path, qint64 size, quint64 seed)
{
    FileSpec spec;
    spec.path = path;
    spec.size = size;
    spec.seed = seed;
    return spec;
}

FileSpec fileWithContent(const QString &path, const QByteArray &content)
{
    FileSpec spec;
    spec.path = path;
    spec.size = content.size();
    spec.content = content;
    return spec;
}

GameDescription standardGame(int extraFiles)
{
    GameDescription description;
    description.files.append(generatedFile(description.clientRelativePath, 4096, 1));
    description.files.append(generatedFile(description.sdkRelativePath, 2048, 2));
    description.files.append(generatedFile(u"Embervault32.exe"_s, 1024, 3));
    // Sizes and seeds differ per file: i = 0 gives 100 bytes from seed 100, i = 2 gives 174 bytes
    // from seed 102. Seeds from 100 up stay clear of 1 to 3 used above.
    for (int i = 0; i < extraFiles; ++i)
        description.files.append(generatedFile(u"VarnokeData/data%1.bin"_s.arg(i), 100 + 37 * i, 100 + quint64(i)));
    return description;
}

bool Installation::parseManifest(GameManifest &manifest, QString &error) const
{
    return parseGameManifest(payload, false, manifest, error);
}

bool writeBytes(const QString &path, const QByteArray &bytes, QString &error)
{
    // writeFile must hand a hash back; here it is dropped. The path argument decides where the
    // bytes go, not the path inside the spec.
    QByteArray sha256;
    return writeFile(path, fileWithContent(path, bytes), sha256, error);
}

bool writeFile(const QString &path, const FileSpec &spec, QByteArray &sha256, QString &error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = u"cannot create the folder of %1"_s.arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    Platform::Sha256 hash;
    const bool written = produce(spec, [&](const char *data, qint64 size) {
        return hash.update(data, std::size_t(size)) && file.write(data, size) == size;
    });
    // QFile buffers writes, so a full disk may show up only at the flush. sha256 is set after this
    // check and stays as the caller passed it on failure.
    if (!written || !file.flush()) {
        error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    sha256 = hash.finish();
    return true;
}

ManifestEntry describeFile(const FileSpec &spec, const QString &downloadBase)
{
    Platform::Sha256 hash;
    produce(spec, [&](const char *data, qint64 size) { return hash.update(data, std::size_t(size)); });
    // The URL is plain concatenation, here and in createInstallation, so downloadBase has to end
    // with its own slash.
    return ManifestEntry{spec.path, spec.content ? spec.content->size() : spec.size, hash.finish(),
                         downloadBase + spec.path};
}

QJsonObject manifestEntryObject(const ManifestEntry &entry)
{
    return QJsonObject{
        {u"path"_s, entry.path},
        {u"size"_s, entry.size},
        {u"sha256"_s, QString::fromLatin1(entry.sha256.toHex())},
        {u"url"_s, entry.url},
    };
}

// Entries come separately from description.files, which this function does not read, so the two
// may differ on purpose. The array keeps the order of entries.
QJsonObject manifestObject(const GameDescription &description, const QList<ManifestEntry> &entries)
{
    QJsonArray files;
    for (const ManifestEntry &entry : entries)
        files.append(manifestEntryObject(entry));
    return QJsonObject{
        {u"schemaVersion"_s, 1},
        {u"manifestId"_s, description.manifestId},
        {u"generation"_s, description.generation},
        {u"gameId"_s, description.gameId},
        {u"channel"_s, description.channel},
        {u"clientRelativePath"_s, description.clientRelativePath},
        {u"sdkRelativePath"_s, description.sdkRelativePath},
        {u"files"_s, files},
    };
}

bool createInstallation(const QString &root, const GameDescription &description, Installation &installation,
                        QString &error, const EnvelopeSigner &signer)
{
    // Starts from an empty result, so nothing from an earlier call survives. After a failure,
    // entries holds just the files completed before it, and payload and envelope are empty.
    installation = Installation();
    installation.root = root;
    const QDir rootDir(root);
    if (!rootDir.mkpath(u"."_s)) {
        error = u"cannot create %1"_s.arg(root);
        return false;
    }
    for (const FileSpec &spec : description.files) {
        QByteArray sha256;
        const QString path = rootDir.absoluteFilePath(spec.path);
        if (!writeFile(path, spec, sha256, error))
            return false;
        if (isLaunchedGameFile(spec.path, description.clientRelativePath) && !makeExecutable(path, error))
            return false;
        installation.entries.append(ManifestEntry{spec.path, spec.content ? spec.content->size() : spec.size, sha256,
                                                  description.downloadBase + spec.path});
    }
    // The signer gets exactly these bytes. Serialising the object again after a change would need
    // a new envelope.
    installation.payload = QJsonDocument(manifestObject(description, installation.entries)).toJson(QJsonDocument::Compact);
    if (signer)
        installation.envelope = signer(installation.payload);
    return true;
}

QJsonObject componentInventoryObject(qint64 bootstrapperSize, const QByteArray &bootstrapperSha256)
{
    // This relative path must match the one createLauncherComponents writes to below the launcher
    // directory.
    const QJsonObject bootstrapper{
        {u"path"_s, u"components/Wickrest32.exe"_s},
        {u"size"_s, bootstrapperSize},
        {u"sha256"_s, QString::fromLatin1(bootstrapperSha256.toHex())},
    };
    return QJsonObject{{u"schemaVersion"_s, 1}, {u"components"_s, QJsonArray{bootstrapper}}};
}

bool createLauncherComponents(const QString &launcherDirectory, const QByteArray &bootstrapperContent,
                              LauncherComponents &components, QString &error, const EnvelopeSigner &signer)
{
    const QDir launcher(launcherDirectory);
    components = LauncherComponents();
    components.bootstrapperPath = launcher.absoluteFilePath(u"components/Wickrest32.exe"_s);
    components.inventoryPath = launcher.absoluteFilePath(u"components/components.envelope.json"_s);
    // Writing comes first because it yields the hash for the inventory. On failure
    // bootstrapperSize keeps its default of -1.
    if (!writeFile(components.bootstrapperPath, fileWithContent(components.bootstrapperPath, bootstrapperContent),
                   components.bootstrapperSha256, error)
        || !makeExecutable(components.bootstrapperPath, error))
        return false;
    components.bootstrapperSize = bootstrapperContent.size();
    components.inventoryPayload = QJsonDocument(componentInventoryObject(components.bootstrapperSize,
                                                                         components.bootstrapperSha256))
                                      .toJson(QJsonDocument::Compact);
    // Without a signer no inventory file is written, though inventoryPath and inventoryPayload are
    // filled in.
    if (signer)
        return writeBytes(components.inventoryPath, signer(components.inventoryPayload), error);
    return true;
}

} // namespace InstallationFixture
