// The .kbr and .fbr loaders, through files as the driver reads them. After
// loading, every sequence of the input tree types its character when its
// cells are typed, and every command chord gives its command.

#include "fuzzsupport.h"

#include "GenericDriver/tables/braillekeytable.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVector>

#include <memory>

using namespace BrailleDriver;

namespace {

std::unique_ptr<QTemporaryDir> g_dir;

QString writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = g_dir->path() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                     : QDir::tempPath();
    g_dir.reset(new QTemporaryDir(base + QStringLiteral("/velotact-fuzz-tables-XXXXXX")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The .kbr part, a zero byte, the .fbr part.
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int split = input.indexOf('\0');
    const QByteArray kbr = split < 0 ? input : input.left(split);
    const QByteArray fbr = split < 0 ? QByteArray() : input.mid(split + 1);

    BrailleKeyTable table(nullptr, writeFile(QStringLiteral("fuzz.kbr"), kbr),
                          writeFile(QStringLiteral("fuzz.fbr"), fbr));

    // Every path from a root to an end node, walked without recursion.
    struct Pending
    {
        const BrailleSeqItem *node;
        QList<uchar> cells;
    };
    QVector<Pending> stack;
    for (auto it = table.sequenceRoots.cbegin(); it != table.sequenceRoots.cend(); ++it)
        stack.append({it.value(), QList<uchar>{it.key()}});
    int leaves = 0;
    while (!stack.isEmpty() && leaves < 2000) {
        const Pending p = stack.takeLast();
        FUZZ_CHECK(p.node);
        if (p.node->isLeaf) {
            ++leaves;
            QChar c;
            FUZZ_CHECK(table.charFromCells(p.cells, c) == p.cells.size());
            FUZZ_CHECK(c == p.node->character);
            continue;
        }
        FUZZ_CHECK(!p.node->children.isEmpty());
        for (auto it = p.node->children.cbegin(); it != p.node->children.cend(); ++it) {
            QList<uchar> cells = p.cells;
            cells.append(it.key());
            stack.append({it.value(), cells});
        }
    }

    for (auto it = table.commandKeys.cbegin(); it != table.commandKeys.cend(); ++it) {
        ushort code = 0;
        FUZZ_CHECK(table.commandForKeys(it.key(), code));
        FUZZ_CHECK(code == it.value());
    }
    return 0;
}
