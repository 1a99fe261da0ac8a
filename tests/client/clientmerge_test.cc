// Merges: the result, markers and chunk counts a stream of chunks gives, the automatic decisions,
// the two- and three-way interactive loops answered by a script, and the file that Select puts
// in place of the workspace file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/clientmerge.h"
#include "client/clientmerge2.h"
#include "client/clientmerge3.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/filefixture.h"
#include "support/md5digest.h"
#include "support/msgclient.h"
#include "support/pathconfinement.h"

namespace {

// A client user answered by a script: prompts take the next answer (none left: the prompt
// fails); messages, help, diffs, edits and merges are recorded; edits and merges can rewrite
// the file they are given.
class ScriptedUser : public ClientUser {
public:
    // Each prompt is recorded before the answer is looked up, so a prompt that finds no answer
    // still counts; the "input ends" case expects one prompt and no answers.
    void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, Error* e) override {
        prompts.push_back(msg.Text());
        if (answers.empty()) {
            // Running out of answers fails the prompt, as end of input at a terminal would; the
            // three-way loop then gives CMS_QUIT.
            e->Set(MsgClient::EofReadingTerminal);
            return;
        }
        // Answers are used in script order, each once.
        reply.Set(answers.front().c_str());
        answers.pop_front();
    }
    // The message is formatted to text with Fmt, so tests compare whole lines such as "Diff
    // chunks: 0 yours + 0 theirs + 0 both + 0 conflicting".
    void Message(Error* err) override {
        StrBuf t;
        err->Fmt(t, 0);
        messages.push_back(t.Text());
    }
    // Only the first help line is kept, e.g. "help Three-way merge options:", which is enough to
    // tell the two loops apart.
    void Help(const char* const* lines) override {
        events.push_back("help " + std::string(lines[0]));
    }
    // Flags are recorded as given, or "-" when none: three-way diffs end in "u" from SetDiffFlags,
    // while the two-way loop's diff is "diff theirs yours -".
    void Diff(FileSys* a, FileSys* b, int page, const char* flags, Error* e) override {
        events.push_back("diff " + Name(a) + " " + Name(b) + " " + (flags ? flags : "-"));
    }
    // After recording, onEdit may rewrite the file, standing in for the person at the editor.
    void Edit(FileSys* f, Error* e) override {
        events.push_back("edit " + Name(f));
        if (onEdit) onEdit(f);
    }
    // A merge program is given four files, but only the result is handed to onEdit, since the
    // result is what the loop inspects afterwards.
    void Merge(FileSys* base, FileSys* theirs, FileSys* yours, FileSys* result, Error* e) override {
        events.push_back("merge");
        if (onEdit) onEdit(result);
    }
    // Zero by default: the three-way loop then stops after three identical unknown answers, where
    // with 1 it keeps prompting.
    int CanPromptInteractively() override { return interactive; }

    // Called between table cases so answers, records, the edit hook and interactivity do not carry
    // over; name is left alone, as Merge3 sets it again.
    void Reset() {
        answers.clear();
        prompts.clear();
        messages.clear();
        events.clear();
        onEdit = nullptr;
        interactive = 0;
    }

    // Which of the merge's files a path is.
    std::function<std::string(FileSys*)> name;
    // Without a mapper the file's own path is recorded.
    std::string Name(FileSys* f) { return name ? name(f) : f->Path().Text(); }

    std::deque<std::string> answers;
    std::vector<std::string> prompts, messages, events;
    std::function<void(FileSys*)> onEdit;
    int interactive = 0;
};

// One piece of the merge stream; bits goes to Write as decimal text beside the data.
struct Chunk {
    int bits;
    std::string data;
};

class MergeTest : public FileFixture {
protected:
    // A three-way (kind 1) or no-base (kind 2) merge over the workspace file "ws" (or `name`,
    // kept to `roots`) fed the chunks.
    std::unique_ptr<ClientMerge> Merge3(const std::vector<Chunk>& chunks, int kind = 1,
                                        bool showAll = false, const std::string& name = "ws",
                                        std::shared_ptr<const PathConfinement> roots = nullptr) {
        // The workspace file is created with "my version\n" before each merge; Select leaves
        // exactly this text for yours, skip and quit.
        Put(P(name), "my version\n");
        // The last argument picks the kind: 1 three-way and 2 no base here, while the two-way
        // tests pass 0 with binary types.
        auto m = ClientMerge::Create(&ui, FST_TEXT, FST_TEXT, FST_TEXT, FST_TEXT, kind);
        m->SetConfinement(std::move(roots));
        // These names appear in the markers of the result, e.g. ">>>> ORIGINAL base#1" and "====
        // THEIRS theirs#2".
        StrBuf b("base#1"), t("theirs#2"), y("yours");
        m->SetNames(&b, &t, &y);
        if (showAll) m->SetShowAll();
        m->SetDiffFlags(StrBuf("u"));
        Error e;
        // Order kept throughout: names, flags and confinement are set, then Open, one Write per
        // chunk, and Close before any count or file is read.
        m->Open(StrBuf(P(name).c_str()), &e, nullptr, 0);
        EXPECT_FALSE(e.Test()) << Text(e);
        for (const Chunk& c : chunks) {
            StrBuf bits;
            // The bits become text, e.g. 15 becomes "15" and -1 becomes "-1".
            bits << c.bits;
            m->Write(StrPtr(c.data.data(), uint32_t(c.data.size())), &bits, &e);
        }
        m->Close(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
        // Maps each of the merge's files to its role so recorded events read "edit theirs" rather
        // than a temporary path.
        ui.name = [m = m.get()](FileSys* f) -> std::string {
            if (f == m->GetResultFile()) return "result";
            if (f == m->GetBaseFile()) return "base";
            if (f == m->GetTheirFile()) return "theirs";
            if (f == m->GetYourFile()) return "yours";
            return "?";
        };
        return m;
    }

    // The files in the directory (temporary ones included).
    std::vector<std::string> Files() {
        // Temporary files are listed too, which lets tests check that a merge removes every file
        // it made.
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename());
        return names;
    }

    // Lower-case hex MD5 of the text, in the same form as the merge's digests.
    static std::string Md5(const std::string& text) {
        Md5Digest md5;
        md5.Update(text.data(), uint32_t(text.size()));
        StrBuf out;
        md5.FinalHex(&out);
        return out.Text();
    }

    // One user serves every merge in a test, so its message list keeps growing across cases unless
    // Reset is called.
    ScriptedUser ui;
};

// A conflict: base "b", theirs "t", yours "y", between common lines.
const std::vector<Chunk> kConflict = {
    {15, "a\n"}, {17, "b\n"}, {26, "t\n"}, {28, "y\n"}, {15, "z\n"}};
// Their change only, and a change of each.
const std::vector<Chunk> kTheirs = {{15, "a\n"}, {5, "old\n"}, {10, "new\n"}, {15, "z\n"}};
// Yours changes b to B and theirs changes d to D, so a clean merge is "a\nB\nc\nD\ne\n" and theirs
// alone is "a\nb\nc\nD\ne\n".
const std::vector<Chunk> kEach = {{15, "a\n"}, {3, "b\n"},  {12, "B\n"}, {15, "c\n"},
                                  {5, "d\n"},  {10, "D\n"}, {15, "e\n"}};

// The three statuses are AutoResolve under CMF_AUTO, CMF_SAFE and CMF_FORCE; "each" gives MERGED,
// SKIP, MERGED, so only the safe mode declines a mix of both sides.
TEST_F(MergeTest, ChunksMakeTheResultMarkersAndCounts) {
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        bool showAll;
        std::string result;
        int yours, theirs, both, conflicts;
        MergeStatus auto0, auto1, auto2;
    } cases[] = {
        {"conflict", kConflict, false,
         "a\n>>>> ORIGINAL base#1\nb\n==== THEIRS theirs#2\nt\n==== YOURS yours\ny\n<<<<\nz\n", 0,
         0, 0, 1, CMS_SKIP, CMS_SKIP, CMS_EDIT},
        {"theirs",
         {{15, "a\n"}, {10, "T\n"}, {15, "z\n"}},
         false,
         "a\nT\nz\n",
         0,
         1,
         0,
         0,
         CMS_THEIRS,
         CMS_THEIRS,
         CMS_THEIRS},
        {"each",
         {{15, "a\n"}, {12, "Y\n"}, {15, "b\n"}, {10, "T\n"}, {15, "c\n"}},
         false,
         "a\nY\nb\nT\nc\n",
         1,
         1,
         0,
         0,
         CMS_MERGED,
         CMS_SKIP,
         CMS_MERGED},
        {"yours",
         {{15, "a\n"}, {3, "x\n"}, {12, "Y\n"}},
         false,
         "a\nY\n",
         1,
         0,
         0,
         0,
         CMS_YOURS,
         CMS_YOURS,
         CMS_YOURS},
        {"both",
         {{15, "a\n"}, {1, "old\n"}, {14, "new\n"}, {15, "z\n"}},
         false,
         "a\nnew\nz\n",
         0,
         0,
         1,
         0,
         CMS_THEIRS,
         CMS_THEIRS,
         CMS_THEIRS},
        {"no newline before a marker",
         {{15, "a\n"}, {17, "b"}, {26, "t"}, {28, "y\n"}, {15, ""}},
         false,
         "a\n>>>> ORIGINAL base#1\nb\n==== THEIRS theirs#2\nt\n==== YOURS yours\ny\n<<<<\n",
         0,
         0,
         0,
         1,
         CMS_SKIP,
         CMS_SKIP,
         CMS_EDIT},
        {"show all", kTheirs, true,
         "a\n>>>> ORIGINAL base#1\nold\n==== THEIRS theirs#2\nnew\n<<<<\nz\n", 0, 1, 0, 0,
         CMS_THEIRS, CMS_THEIRS, CMS_EDIT},
        {"first chunk sets the bits only",
         {{10, "T\n"}, {15, "z\n"}},
         false,
         "T\nz\n",
         0,
         0,
         0,
         0,
         CMS_THEIRS,
         CMS_THEIRS,
         CMS_THEIRS},
        {"bad bits are none",
         {{15, "a\n"}, {-1, "x\n"}, {15, "z\n"}},
         false,
         "a\nz\n",
         0,
         0,
         0,
         0,
         CMS_THEIRS,
         CMS_THEIRS,
         CMS_THEIRS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = Merge3(c.chunks, 1, c.showAll);
        EXPECT_EQ(Get(m->GetResultFile()->Path().Text()), c.result);
        EXPECT_EQ(m->GetYourChunks(), c.yours);
        EXPECT_EQ(m->GetTheirChunks(), c.theirs);
        EXPECT_EQ(m->GetBothChunks(), c.both);
        EXPECT_EQ(m->GetConflictChunks(), c.conflicts);
        // AutoResolve is called three times on one merge, so each answer does not depend on the
        // calls before it.
        EXPECT_EQ(m->AutoResolve(CMF_AUTO), c.auto0);
        EXPECT_EQ(m->AutoResolve(CMF_SAFE), c.auto1);
        EXPECT_EQ(m->AutoResolve(CMF_FORCE), c.auto2);
    }
    // The final case leaves all counts at zero: the chunk with bits -1 is left out of the result
    // and counted nowhere.
    EXPECT_EQ(ui.messages.back(), "Diff chunks: 0 yours + 0 theirs + 0 both + 0 conflicting");
}

// Digests come from the stream, not the disk: your digest is of "a\nold\nz\n", the common and base
// chunks, never "my version\n".
TEST_F(MergeTest, FilesAndDigestsOfAThreeWayMerge) {
    auto m = Merge3(kTheirs);
    EXPECT_EQ(Get(m->GetBaseFile()->Path().Text()), "a\nold\nz\n");
    EXPECT_EQ(Get(m->GetTheirFile()->Path().Text()), "a\nnew\nz\n");
    EXPECT_EQ(m->GetTheirDigest()->Text(), Md5("a\nnew\nz\n"));
    EXPECT_EQ(m->GetYourDigest()->Text(), Md5("a\nold\nz\n"));
    ASSERT_TRUE(m->GetMergeDigest());
    EXPECT_EQ(m->GetMergeDigest()->Text(), Md5("a\nnew\nz\n"));
    EXPECT_TRUE(m->IsAcceptable());
    EXPECT_EQ(m->DetectResolve(), CMS_THEIRS);

    auto c = Merge3(kConflict);
    // With a conflict there is no merge digest, and the result stays unacceptable while its
    // markers remain.
    EXPECT_EQ(c->GetMergeDigest(), nullptr);
    EXPECT_FALSE(c->IsAcceptable());
    EXPECT_EQ(c->DetectResolve(), CMS_EDIT);
    // Rewriting the result without markers makes it acceptable; "a\nt\ny\nz\n" matches neither
    // side, so it is detected as merged.
    Put(c->GetResultFile()->Path().Text(), "a\nt\ny\nz\n");
    EXPECT_TRUE(c->IsAcceptable());
    EXPECT_EQ(c->DetectResolve(), CMS_MERGED);
}

// Without a base, one chunk of theirs makes CMF_AUTO skip but CMF_FORCE take theirs; with only
// common text auto takes theirs, and show-all makes force ask for an edit.
TEST_F(MergeTest, WithoutABaseTheirChunksDecide) {
    auto m = Merge3(kTheirs, 2);
    EXPECT_EQ(m->AutoResolve(CMF_AUTO), CMS_SKIP);
    EXPECT_EQ(m->AutoResolve(CMF_FORCE), CMS_THEIRS);
    EXPECT_EQ(ui.messages.back(), "Diff chunks: 1 between yours and theirs (no common base)");
    auto same = Merge3({{15, "a\n"}}, 2);
    EXPECT_EQ(same->AutoResolve(CMF_AUTO), CMS_THEIRS);
    auto all = Merge3(kTheirs, 2, true);
    EXPECT_EQ(all->AutoResolve(CMF_FORCE), CMS_EDIT);
}

// prompts counts every prompt, including one that finds no answer; events lists the diffs, edits
// and help in order; lastMessage, when set, must be the final message.
TEST_F(MergeTest, TheThreeWayLoopFollowsTheAnswers) {
    struct Case {
        const char* what;
        const std::vector<Chunk>* chunks;
        std::deque<std::string> answers;
        MergeStatus want;
        std::vector<std::string> events;
        int prompts;
        const char* lastMessage;
    } cases[] = {
        {"empty takes the suggestion", &kEach, {""}, CMS_MERGED, {}, 1, nullptr},
        {"a takes the suggestion", &kEach, {"a"}, CMS_MERGED, {}, 1, nullptr},
        {"unknown, then skip",
         &kEach,
         {"x", "s"},
         CMS_SKIP,
         {},
         2,
         "Unknown flag.  Try ? for help."},
        {"help, then yours",
         &kEach,
         {"?", "ay"},
         CMS_YOURS,
         {"help Three-way merge options:"},
         2,
         nullptr},
        {"theirs needs a yes", &kEach, {"at", "n", "at", "maybe", "Y"}, CMS_THEIRS, {}, 5, nullptr},
        {"diffs",
         &kEach,
         {"d", "dm", "dt", "dy", "s"},
         CMS_SKIP,
         {"diff yours result u", "diff base result u", "diff base theirs u", "diff base yours u"},
         5,
         nullptr},
        {"input ends", &kEach, {}, CMS_QUIT, {}, 1, nullptr},
        {"the same wrong answer again and again",
         &kEach,
         {"zz", "zz", "zz", "zz"},
         CMS_SKIP,
         {},
         3,
         "Unknown flag.  Try ? for help."},
        {"accept the edited conflict", &kConflict, {"ae", "y"}, CMS_EDIT, {}, 2, nullptr},
        {"a means ae with markers", &kConflict, {"a", "n", "s"}, CMS_SKIP, {}, 3, nullptr},
        {"merged over a conflict", &kConflict, {"am", "y"}, CMS_MERGED, {}, 2, nullptr},
        {"a confirmation never answered",
         &kConflict,
         {"ae", "q", "q", "q"},
         CMS_QUIT,
         {},
         5,
         nullptr},
        {"edits of theirs and yours",
         &kConflict,
         {"et", "ey", "s"},
         CMS_SKIP,
         {"edit theirs", "edit yours"},
         3,
         nullptr},
    };
    // Reset comes before Merge3 so the new merge's name mapper survives; the answers are set after
    // the merge is built.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.Reset();
        auto m = Merge3(*c.chunks);
        ui.answers = c.answers;
        Error e;
        EXPECT_EQ(m->Resolve(&e), c.want);
        EXPECT_EQ(ui.events, c.events);
        EXPECT_EQ(int(ui.prompts.size()), c.prompts);
        if (c.lastMessage) {
            EXPECT_EQ(ui.messages.back(), c.lastMessage);
        }
    }
}

// The bracket shows the suggestion the empty answer takes: "[e]" for a conflict still holding
// markers.
TEST_F(MergeTest, PromptsShowTheSuggestion) {
    auto m = Merge3(kConflict);
    ui.answers = {"ae", "x", "y"};
    Error e;
    EXPECT_EQ(m->Resolve(&e), CMS_EDIT);
    EXPECT_EQ(ui.prompts[0], "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [e]: ");
    // An unknown reply such as "x" to the confirmation asks the same question again, word for
    // word.
    EXPECT_EQ(ui.prompts[1], "There are still change markers: confirm accept (y/n)? ");
    EXPECT_EQ(ui.prompts[2], ui.prompts[1]);
    // The prompt loop of a person at a terminal never gives up on repeats.
    ui.Reset();
    ui.interactive = 1;
    auto t = Merge3(kEach);
    ui.answers = {"zz", "zz", "zz", "zz", "ay"};
    EXPECT_EQ(t->Resolve(&e), CMS_YOURS);
}

TEST_F(MergeTest, EditingOrMergingTheResultChangesTheSuggestion) {
    // Editing the conflict to their version, then accepting: theirs.
    auto m = Merge3(kConflict);
    // Editing the conflict to "a\nt\nz\n" turns the suggestion into "[at]"; the empty answer takes
    // it and "y" confirms theirs, as in "theirs needs a yes".
    ui.onEdit = [&](FileSys* f) { Put(f->Path().Text(), "a\nt\nz\n"); };
    ui.answers = {"e", "", "y"};
    Error e;
    EXPECT_EQ(m->Resolve(&e), CMS_THEIRS);
    EXPECT_EQ(ui.prompts[1], "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [at]: ");

    // Editing it to your version counts as an edit; no markers are left.
    ui.Reset();
    auto y = Merge3(kConflict);
    // Editing to your text suggests "[ae]" and the empty answer is accepted without a
    // confirmation, since no markers remain.
    ui.onEdit = [&](FileSys* f) { Put(f->Path().Text(), "a\ny\nz\n"); };
    ui.answers = {"e", ""};
    EXPECT_EQ(y->Resolve(&e), CMS_EDIT);
    EXPECT_EQ(ui.prompts[1], "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [ae]: ");

    // A merge program that leaves a marker: still "e".
    ui.Reset();
    auto k = Merge3(kConflict);
    // A result still holding "<<<<" keeps the suggestion at "[e]" and stays unacceptable after the
    // skip.
    ui.onEdit = [&](FileSys* f) { Put(f->Path().Text(), "a\n<<<<\nz\n"); };
    ui.answers = {"m", "s"};
    EXPECT_EQ(k->Resolve(&e), CMS_SKIP);
    EXPECT_EQ(ui.prompts[1], "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [e]: ");
    EXPECT_FALSE(k->IsAcceptable());
}

TEST_F(MergeTest, SelectPutsTheChosenFileInPlace) {
    struct Case {
        MergeStatus status;
        std::string content;
    } cases[] = {{CMS_MERGED, "a\nB\nc\nD\ne\n"}, {CMS_EDIT, "a\nB\nc\nD\ne\n"},
                 {CMS_THEIRS, "a\nb\nc\nD\ne\n"}, {CMS_YOURS, "my version\n"},
                 {CMS_SKIP, "my version\n"},      {CMS_QUIT, "my version\n"}};
    // Merged and edit put the result in place, theirs puts their file, and yours, skip and quit
    // leave "my version\n".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        {
            auto m = Merge3(kEach);
            Error e;
            m->Select(c.status, &e);
            EXPECT_FALSE(e.Test()) << Text(e);
            // Your file stays the workspace path whatever file was moved into it.
            EXPECT_EQ(m->GetYourFile()->Path().Text(), P("ws"));
        }
        EXPECT_EQ(Get(P("ws")), c.content);
        // Base, theirs and the result went with the merge, unless one became the workspace file.
        EXPECT_EQ(Files(), std::vector<std::string>{"ws"});
    }
}

// With the base's digest given, the file on disk is yours and the written data theirs; e.g. yours
// "B" matching base "B" means only theirs changed, one their chunk.
TEST_F(MergeTest, TwoWayDigestsTellWhoChanged) {
    struct Case {
        const char* what;
        std::string base, yours, theirs;
        int y, t, both, conflict;
        MergeStatus status;
    } cases[] = {
        {"their change", "B", "B", "T", 0, 1, 0, 0, CMS_THEIRS},
        {"your change", "B", "Y", "B", 1, 0, 0, 0, CMS_YOURS},
        {"the same change", "B", "X", "X", 0, 0, 1, 0, CMS_THEIRS},
        {"a conflict", "B", "Y", "T", 0, 0, 0, 1, CMS_SKIP},
        {"no change", "B", "B", "B", 0, 0, 0, 0, CMS_THEIRS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(P("bin"), c.yours);
        auto m = ClientMerge::Create(&ui, FST_BINARY, FST_BINARY, FST_BINARY, FST_BINARY, 0);
        m->SetDigest(StrBuf(Md5(c.base).c_str()));
        Error e;
        m->Open(StrBuf(P("bin").c_str()), &e, nullptr, 0);
        // Two-way writes carry no bits.
        m->Write(StrPtr(c.theirs.data(), uint32_t(c.theirs.size())), nullptr, &e);
        m->Close(&e);
        ASSERT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(m->GetYourChunks(), c.y);
        EXPECT_EQ(m->GetTheirChunks(), c.t);
        EXPECT_EQ(m->GetBothChunks(), c.both);
        EXPECT_EQ(m->GetConflictChunks(), c.conflict);
        EXPECT_EQ(m->AutoResolve(CMF_AUTO), c.status);
        EXPECT_EQ(m->GetTheirDigest()->Text(), Md5(c.theirs));
    }
    // The last case, no change on either side, reports all zeros and still resolves to theirs.
    EXPECT_EQ(ui.messages.back(), "Non-text diff: 0 yours + 0 theirs + 0 both + 0 conflicting");
}

// Without SetDigest there is no their digest, so only equal content can resolve: "mine" against
// "mine" counts one chunk of both.
TEST_F(MergeTest, TwoWayWithoutDigestComparesContents) {
    for (bool same : {true, false}) {
        Put(P("bin"), "mine");
        auto m = ClientMerge::Create(&ui, FST_BINARY, FST_BINARY, FST_BINARY, FST_BINARY, 0);
        Error e;
        m->Open(StrBuf(P("bin").c_str()), &e, nullptr, 0);
        std::string theirs = same ? "mine" : "other";
        m->Write(StrPtr(theirs.data(), uint32_t(theirs.size())), nullptr, &e);
        m->Close(&e);
        EXPECT_EQ(m->GetTheirDigest(), nullptr);
        if (same) {
            EXPECT_EQ(m->AutoResolve(CMF_AUTO), CMS_THEIRS);
            EXPECT_EQ(ui.messages.back(),
                      "Non-text diff: 0 yours + 0 theirs + 1 both + 0 conflicting");
        } else {
            EXPECT_EQ(m->AutoResolve(CMF_AUTO), CMS_SKIP);
            EXPECT_EQ(ui.messages.back(), "Must resolve manually.");
            EXPECT_EQ(m->AutoResolve(CMF_FORCE), CMS_SKIP);
            EXPECT_EQ(ui.messages.back(), "Non-text file merge.");
        }
    }
}

// Binary files get no edit options in the prompt; the empty suggestion "[]" accepts nothing, so
// the first binary case needs "at" after "".
TEST_F(MergeTest, TheTwoWayLoopAndSelect) {
    struct Case {
        FileSysType type;
        std::deque<std::string> answers;
        MergeStatus want;
        std::string prompt;
        std::vector<std::string> events;
    } cases[] = {
        {FST_BINARY, {"", "at"}, CMS_THEIRS, "Accept (at/ay) Skip (s) Help (?) []: ", {}},
        {FST_TEXT,
         {"h", "d", "et", "ey", "ay"},
         CMS_YOURS,
         "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) []: ",
         {"help Two-way merge options:", "diff theirs yours -", "edit theirs", "edit yours"}},
        {FST_TEXT, {"s"}, CMS_SKIP, "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) []: ", {}},
        {FST_TEXT, {}, CMS_QUIT, "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) []: ", {}},
    };
    for (const Case& c : cases) {
        ui.Reset();
        Put(P("f"), "mine\n");
        auto m = ClientMerge::Create(&ui, c.type, c.type, c.type, c.type, 0);
        ui.name = [m = m.get()](FileSys* f) -> std::string {
            return f == m->GetTheirFile() ? "theirs" : f == m->GetYourFile() ? "yours" : "?";
        };
        Error e;
        m->Open(StrBuf(P("f").c_str()), &e, nullptr, 0);
        m->Write(StrBuf("theirs\n"), nullptr, &e);
        m->Close(&e);
        ui.answers = c.answers;
        EXPECT_EQ(m->Resolve(&e), c.want);
        EXPECT_EQ(ui.prompts[0], c.prompt);
        EXPECT_EQ(ui.events, c.events);
        // Only theirs is put in place; for the other outcomes the workspace file must keep
        // "mine\n".
        if (c.want == CMS_THEIRS) {
            m->Select(CMS_THEIRS, &e);
            EXPECT_FALSE(e.Test()) << Text(e);
        }
        // The merge is destroyed before the file and directory checks so its temporaries are gone
        // by then.
        m.reset();
        EXPECT_EQ(Get(P("f")), c.want == CMS_THEIRS ? "theirs\n" : "mine\n");
        EXPECT_EQ(Files(), std::vector<std::string>{"f"});
    }
}

TEST_F(MergeTest, SelectedTheirsIsWritableAndChmodAppliesToTheWorkspaceFile) {
    Put(P("f"), "mine\n");
    // The workspace file starts read-only; after Select of theirs it must be writable, and Chmod
    // afterwards acts on the workspace file, not on a temporary.
    chmod(P("f").c_str(), 0444);
    auto m = ClientMerge::Create(&ui, FST_BINARY, FST_BINARY, FST_BINARY, FST_BINARY, 0);
    Error e;
    m->Open(StrBuf(P("f").c_str()), &e, nullptr, 0);
    m->Write(StrBuf("theirs\n"), nullptr, &e);
    m->Close(&e);
    m->Select(CMS_THEIRS, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    struct stat sb;
    ASSERT_EQ(stat(P("f").c_str(), &sb), 0);
    EXPECT_TRUE(sb.st_mode & S_IWUSR);
    m->Chmod("ro", &e);
    ASSERT_EQ(stat(P("f").c_str(), &sb), 0);
    EXPECT_FALSE(sb.st_mode & S_IWUSR);
    // Setting their time after Select leaves the content in place unchanged.
    m->SetTheirTime(StrBuf("12345"));
    EXPECT_EQ(Get(P("f")), "theirs\n");
}

TEST_F(MergeTest, TheChosenFileIsPutInPlaceOnlyInsideTheRoots) {
    // The workspace file lies in w/d under the root w. While the merge runs its directory
    // moves out, and a link to where it went takes its place.
    for (const char* d : {"w", "w/d", "out"}) mkdir(P(d).c_str(), 0700);
    auto m =
        Merge3(kTheirs, 1, false, "w/d/f",
               std::make_shared<PathConfinement>(StrBuf(P("w").c_str()), std::vector<std::string>(),
                                                 StrBuf(P("w").c_str())));
    Error e;
    ASSERT_EQ(rename(P("w/d").c_str(), P("out/d").c_str()), 0);
    ASSERT_EQ(symlink(P("out/d").c_str(), P("w/d").c_str()), 0);
    m->Select(CMS_THEIRS, &e);
    EXPECT_NE(Text(e).find("is not inside permitted filesystem path"), std::string::npos)
        << Text(e);
    // Select fails with the confinement error and the moved file keeps "my version\n".
    EXPECT_EQ(Get(P("out/d/f")), "my version\n");
}

TEST_F(MergeTest, TheirTimeIsSetWhenTheirsCloses) {
    Put(P("ws"), "x\n");
    auto m = ClientMerge::Create(&ui, FST_TEXT, FST_TEXT, FST_TEXT, FST_TEXT, 1);
    // Set before Open: their file gets the time when the merge closes it, here 1000000000.
    m->SetTheirTime(StrBuf("1000000000"));
    Error e;
    m->Open(StrBuf(P("ws").c_str()), &e, nullptr, 0);
    m->Write(StrBuf("x\n"), nullptr, &e);
    m->Close(&e);
    struct stat sb;
    ASSERT_EQ(stat(m->GetTheirFile()->Path().Text(), &sb), 0);
    EXPECT_EQ(sb.st_mtime, 1000000000);
}

}  // namespace
