// DiffFileBuffer: block reads and seeks through the file object.
#include "diff/difffilebuffer.h"

#include "support/filesys.h"

DiffFileBuffer::DiffFileBuffer(FileSys* f) : file(f) {
    bufferSize = size_t(FileSys::BufferSize());
    buffer = std::make_unique<char[]>(bufferSize);
    dataEnd = cursor = buffer.get();
    int64_t size = file->GetSize();
    fileSize = size > 0 ? size : 0;
}

bool DiffFileBuffer::Fill() {
    if (readError.Test()) return false;
    int n = file->Read(buffer.get(), int(bufferSize), &readError);
    if (readError.Test() || n <= 0) {
        // A file that cannot be read further compares as if it ended here.
        if (readError.Test()) fileSize = endOffset;
        cursor = dataEnd = buffer.get();
        return false;
    }
    cursor = buffer.get();
    dataEnd = cursor + n;
    endOffset += n;
    return true;
}

void DiffFileBuffer::Seek(int64_t offset) {
    int64_t start = endOffset - (dataEnd - buffer.get());
    if (offset >= start && offset <= endOffset) {
        cursor = buffer.get() + (offset - start);
        return;
    }
    cursor = dataEnd = buffer.get();
    if (!readError.Test()) {
        file->Seek(offset, &readError);
        if (readError.Test()) fileSize = endOffset;
    }
    // After a failure nothing more is read: the cursor stands on an empty block.
    endOffset = offset;
}
