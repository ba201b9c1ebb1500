// A file far larger than the step at which the writer starts writing to the device: the hint
// changes nothing of what lands at the target.
#include "engine/pipeline/atomic_file_writer.h"
#include "pipeline_fixture.h"

#include <QCryptographicHash>
#include <QFile>

namespace pipeline_testing {
namespace {

class AtomicWriterTest : public PipelineTest {};

TEST_F(AtomicWriterTest, ALargeFileIsWholeAfterItsWriteBacks) {
    engine::AtomicFileWriter writer;
    ASSERT_EQ(writer.Open(QStringLiteral("large.bin")), 0);
    QCryptographicHash expected(QCryptographicHash::Md5);
    // 100 MiB and a little, in pieces that do not divide the step.
    const QByteArray piece = RandomBytes(999983, 7);
    qint64 written = 0;
    for (int i = 0; written < (qint64{100} << 20); ++i) {
        QByteArray part = piece;
        part[0] = static_cast<char>(i);
        ASSERT_TRUE(writer.Write(part.constData(), static_cast<std::size_t>(part.size())));
        expected.addData(part);
        written += part.size();
    }
    ASSERT_EQ(writer.Commit(), 0);
    QFile file(QStringLiteral("large.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), written);
    QCryptographicHash actual(QCryptographicHash::Md5);
    ASSERT_TRUE(actual.addData(&file));
    EXPECT_EQ(actual.result().toHex(), expected.result().toHex());
    EXPECT_EQ(TempFiles(), QStringList());
}

}  // namespace
}  // namespace pipeline_testing
