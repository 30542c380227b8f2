// Files of a kilobyte or two that declare images of up to 2147483647 pixels,
// in every shape: loading and drawing them into a window-sized surface gives
// the right status values, adds little resident memory and reads little of
// the store's buffers. Each case runs in a forked child, so its memory is its
// own to measure and to give back.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "DeviceContext.h"
#include "store/DibImage.h"
#include "HugeShapes.h"
#include "Process.h"
#include "TestSupport.h"

// Names a shape in test output.
void PrintTo(const HugeShape& shape, std::ostream* out) { *out << shape.name; }

namespace {

constexpr long kMaxAddedKb = 64 * 1024;
// The pages of the store's buffers that loading and drawing may touch: what
// the file wrote and a window's worth of drawing. A read of a page never
// written maps it, whether the kernel gives it fresh memory or its shared
// zero page, so this bound holds on every kernel.
constexpr long long kMaxMappedBytes = 64ll << 20;
// AddressSanitizer writes shadow memory for every allocation, an eighth of
// its size: a 2 GB buffer alone makes 256 MB resident. The bound on memory
// is checked without it; everything else is checked with it too.
constexpr bool kMemoryBounded = !kAddressSanitizer;

class HugeShapeTest : public testing::TestWithParam<HugeShape> {};

TEST_P(HugeShapeTest, LoadsAndDrawsInBoundedMemory) {
    const HugeShape shape = GetParam();
    TempDir dir;
    const std::string path = dir.File("huge.bmp");
    WriteHugeShapeFile(path, shape);

    const ChildOutcome outcome = RunInChild(
        [&]() -> std::string {
            std::ostringstream wrong;
            DibImage image;
            WindowObject window;
            window.Surface().Reset(1305, 819, 0, 0);
            HDC dc = GetDC(&window);
            const bool peakReset = ResetPeakResident();
            const long before = ProcStatusKb("VmRSS");

            int loaded = 0;
            for (int load = 0; load < shape.loads; ++load) loaded = image.LoadBmp(path);
            const std::int32_t result = image.Draw(dc, 0, 0, image.GetWidth(), image.GetHeight());
            const long added = (peakReset ? ProcStatusKb("VmHWM") : ProcStatusKb("VmRSS")) - before;
            const DibImage& store = image;
            long long mapped = 0;
            for (const auto buffer : {store.GrayBits(), store.ColorBits(), store.RedPlane(), store.GreenPlane(),
                                      store.BluePlane()}) {
                mapped += MappedBytes(buffer);
            }

            if (loaded != 1) wrong << " LoadBmp gave " << loaded << ";";
            if (image.GetWidth() != shape.width) wrong << " width " << image.GetWidth() << ";";
            if (image.GetHeight() != shape.height) wrong << " height " << image.GetHeight() << ";";
            if (image.GetBitCount() != shape.bitCount) wrong << " bit count " << image.GetBitCount() << ";";
            // Own size: every scan line is handed to the drawing call.
            if (result != shape.height || lastDrawResult != shape.height) {
                wrong << " Draw gave " << result << ", kept " << lastDrawResult << ";";
            }
            if (lastPixelSum != HugeShapePixelSum(shape)) {
                wrong << " pixel sum " << lastPixelSum << ", want " << HugeShapePixelSum(shape) << ";";
            }
            if (kMemoryBounded && added > kMaxAddedKb) wrong << " load and draw added " << added / 1024 << " MB;";
            if (mapped > kMaxMappedBytes) wrong << " load and draw touched " << (mapped >> 20) << " MB of the buffers;";
            ReleaseDC(&window, dc);
            return wrong.str();
        },
        120);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

INSTANTIATE_TEST_SUITE_P(Shapes, HugeShapeTest, testing::ValuesIn(kHugeShapes),
                         [](const testing::TestParamInfo<HugeShape>& info) { return std::string(info.param.name); });

}  // namespace
