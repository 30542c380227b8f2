// dibconv - - in a pipeline: the 8000 x 6000 file (144 MB at 24 bits) sent
// into standard input through a pipe, converted as its rows arrive, and
// written to standard output, a pipe whose reader drops the bytes; beside it
// the floor, the same bytes copied from the one pipe to the other a block at
// a time, as `cat` copies them. In bytes of input per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "files/AtomicFile.h"
#include "convert/Convert.h"
#include "convert/Stream.h"
#include "bench_support.h"

namespace {

// While it lives, standard input is a pipe fed with the file `path` by one
// thread and standard output a pipe drained by another.
class PipedStandardStreams {
public:
    explicit PipedStandardStreams(const std::string& path) {
        std::signal(SIGPIPE, SIG_IGN);  // a write to a pipe whose reader went fails instead
        savedIn_ = ::dup(STDIN_FILENO);
        savedOut_ = ::dup(STDOUT_FILENO);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[0]);
        ::close(out[1]);
        feeder_ = std::thread([path, to = in[1]] {
            const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            ::fstat(from, &st);
            off_t at = 0;
            while (at < st.st_size && ::sendfile(to, from, &at, static_cast<std::size_t>(st.st_size - at)) > 0) {
            }
            ::close(from);
            ::close(to);
        });
        drain_ = std::thread([from = out[0]] {
            std::vector<char> block(std::size_t{1} << 17);
            while (::read(from, block.data(), block.size()) > 0) {
            }
            ::close(from);
        });
    }
    ~PipedStandardStreams() {
        ::dup2(savedIn_, STDIN_FILENO);  // the feeder sees its reader go if it had not finished
        ::dup2(savedOut_, STDOUT_FILENO);  // the drain sees the end of its pipe
        if (feeder_.joinable()) feeder_.join();
        if (drain_.joinable()) drain_.join();
        ::close(savedIn_);
        ::close(savedOut_);
    }
    PipedStandardStreams(const PipedStandardStreams&) = delete;
    PipedStandardStreams& operator=(const PipedStandardStreams&) = delete;

private:
    int savedIn_ = -1;
    int savedOut_ = -1;
    std::thread feeder_;
    std::thread drain_;
};

// range(0): 1 for --gray.
void PipeConvert(benchmark::State& state) {
    const std::string in = bench::LargeFile(24);
    const bool gray = state.range(0) != 0;
    StreamBlocks blocks;
    for (auto _ : state) {
        state.PauseTiming();
        auto streams = std::make_unique<PipedStandardStreams>(in);
        state.ResumeTiming();
        if (!Convert(ConvertEnd{.standard = true}, ConvertEnd{.standard = true}, ConvertOptions{.gray = gray}, blocks).written) {
            state.SkipWithError("conversion failed");
        }
        streams.reset();  // waits for the drain, which ends with the output
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(in)));
}
BENCHMARK(PipeConvert)->Name("PipeConvert/8000x6000/gray")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: standard input copied to standard output in 128 KiB blocks.
void PipeCopy(benchmark::State& state) {
    const std::string in = bench::LargeFile(24);
    std::vector<char> block(std::size_t{1} << 17);
    for (auto _ : state) {
        state.PauseTiming();
        auto streams = std::make_unique<PipedStandardStreams>(in);
        state.ResumeTiming();
        for (ssize_t got; (got = ::read(STDIN_FILENO, block.data(), block.size())) > 0;) {
            for (ssize_t put = 0; put < got;) {
                const ssize_t n = ::write(STDOUT_FILENO, block.data() + put, static_cast<std::size_t>(got - put));
                if (n <= 0) break;
                put += n;
            }
        }
        streams.reset();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(in)));
}
BENCHMARK(PipeCopy)->Name("PipeCopy/8000x6000")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
