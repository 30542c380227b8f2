#include "EarlyRead.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <new>
#include <system_error>
#include <utility>

#include "files/FileName.h"

EarlyRead::EarlyRead(std::string path, bool everyKind)
    : path_(std::move(path)), everyKind_(everyKind), image_(std::make_unique<DibImage>()) {
    image_->SetReadEveryKind(everyKind_);
    // The window is built on the other core meanwhile: a second reading
    // thread would only take turns with it.
    image_->SetReadThreads(1);
    thread_ = std::thread([this] {
        try {
            result_ = image_->ReadBmp(path_);
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
}

EarlyRead::~EarlyRead() {
    if (thread_.joinable()) thread_.join();
}

LoadResult EarlyRead::TakeInto(DibImage& store) {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    if (result_.Loaded() && image_) store.TakeImage(*image_);
    image_.reset();
    return result_;
}

std::unique_ptr<EarlyRead> StartEarlyRead(const QString& file, bool everyKind) {
    if (file.isEmpty()) return nullptr;
    const std::string path = QFile::encodeName(file).toStdString();
    const QFileInfo completed(QFile::decodeName(CompleteBmpName(path).c_str()));
    if (!completed.isFile() || completed.size() < kLongLoadBytes) return nullptr;
    // Without a thread or the memory for an empty store the window reads
    // the file itself, as it would a small one.
    try {
        return std::make_unique<EarlyRead>(path, everyKind);
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
