// ClientDiff: preparing the two sides and writing the differences.
#include "client/clientdiff.h"

#include "support/charsetcvt.h"
#include "support/error.h"
#include "support/hostfacts.h"
#include "support/msgsupp.h"

namespace {

constexpr int CharSetUtf8 = 1;
constexpr int CharSetUtf8Bom = 18;

}  // namespace

ClientDiff::~ClientDiff() {
    // The engine reads through a and b; they go before the temporaries they may name.
    diff.reset();
    a.reset();
    b.reset();
}

std::unique_ptr<FileSys> ClientDiff::Source(FileSys* f, std::unique_ptr<FileSys>& copy, Error* e) {
    // The sides are read under the roots the files keep.
    auto source = FileSys::Create(FST_BINARY);
    source->SetConfinement(f->GetConfinement());
    int cs = f->contentCharset;
    if (!IsUnicodeKind(f->GetType()) || cs == CharSetUtf8 || cs == CharSetUtf8Bom ||
        cs == keepCharset) {
        source->SetPath(f->Path());
        return source;
    }
    // Read through an object of the file's own type, which turns its content into UTF-8.
    auto reader = FileSys::Create(f->GetType());
    if (!reader) {
        source->SetPath(f->Path());
        return source;
    }
    reader->SetPath(f->Path());
    reader->SetConfinement(f->GetConfinement());
    reader->contentCharset = cs;
    std::unique_ptr<CharSetCvt> cvt;
    if ((f->GetType() & FST_MASK) == FST_UNICODE) {
        cvt = CharSetCvt::Create(cs, CharSetUtf8);
        reader->SetConverter(cvt.get());
    }
    copy = FileSys::Create(FST_BINARY);
    copy->MakeTempInTempDir(HostFacts::TempDirectory());
    copy->SetDeleteOnClose();
    reader->Open(FOM_READ, e);
    if (e->Test()) return nullptr;
    copy->Open(FOM_WRITE, e);
    int size = FileSys::BufferSize();
    auto piece = std::make_unique<char[]>(size_t(size));
    int n;
    while (!e->Test() && (n = reader->Read(piece.get(), size, e)) > 0)
        copy->Write(piece.get(), n, e);
    Error ce;
    reader->Close(&ce);
    copy->Close(e->Test() ? &ce : e);
    if (e->Test()) return nullptr;
    source->SetPath(copy->Path());
    source->SetConfinement(nullptr);
    return source;
}

void ClientDiff::Compare(FileSys* f1, FileSys* f2, const char* text, Error* e) {
    flags.Parse(text);
    a = Source(f1, copyA, e);
    if (e->Test()) return;
    b = Source(f2, copyB, e);
    if (e->Test()) return;
    diff = std::make_unique<Diff>();
    diff->Compare(a.get(), b.get(), flags, e);
}

void ClientDiff::Write(FILE* out) {
    if (!diff) return;
    diff->SetOutput(out);
    diff->WriteDiff(flags);
    fflush(out);
}

void ClientDiff::Write(const StrPtr& path, Error* e) {
    if (!diff) return;
    diff->SetOutput(path, e);
    if (e->Test()) return;
    diff->WriteDiff(flags);
    diff->CloseOutput(e);
    // Ctrl-C ended the writing: what the file holds is not the differences.
    if (diff->Interrupted() && !e->Test()) e->Set(MsgSupp::ReadInterrupted) << a->Path();
}

void ClientDiff::DiffText(FileSys* f1, FileSys* f2, const char* flags, StrBuf& out, Error* e) {
    // The temporary file is made, privately, before the diff writes into it.
    FileSysType type = IsUnicodeKind(f1->GetType()) || IsUnicodeKind(f2->GetType())
                           ? FileSysType(FST_BINARY)
                           : f1->GetType();
    std::unique_ptr<FileSys> tmp = FileSys::Create(type);
    if (!tmp) tmp = FileSys::Create(FST_TEXT);
    tmp->contentCharset = f1->contentCharset;
    tmp->MakeTempInTempDir(HostFacts::TempDirectory());
    tmp->SetDeleteOnClose();
    tmp->Open(FOM_WRITE, e);
    if (!e->Test()) tmp->Close(e);
    ClientDiff diff;
    if (!e->Test()) diff.Compare(f1, f2, flags, e);
    if (!e->Test()) diff.Write(tmp->Path(), e);
    if (!e->Test()) tmp->ReadAll(&out, e);
}
