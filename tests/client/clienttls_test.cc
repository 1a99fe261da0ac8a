// A Client over TLS against the stand-in: the server-key check before the first command (the
// unknown-key and changed-key messages, replacement keys, certificates that chain to a trusted
// root), the local "trust" command with each of its options, and the ends of a TLS connection.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "clienttesting.h"
#include "net/tlssettings.h"
#include "standin/standinprocess.h"
#include "standin/tlscerts.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/tempdir.h"
#include "support/tunables.h"

namespace {

// A user interface that records what reaches it, one entry per call.
class RecordingUi : public ClientUser {
public:
    // Each entry is "message", the severity number, then the formatted text; the tests expect 1
    // for ordinary output such as echo's, 3 for the key-check and option failures, and 4 for "Too
    // many options" and by-name refusals.
    void Message(Error* err) override {
        StrBuf t;
        err->Fmt(t, 0);
        log.push_back("message " + std::to_string(err->GetSeverity()) + " " + Str(t));
    }
    // Errors take the same path as messages, so the log tells them apart only by the severity
    // number, not by a prefix of their own.
    void HandleError(Error* err) override { Message(err); }
    // The level is dropped: only the text follows "info ".
    void OutputInfo(char level, const char* text) override {
        log.push_back(std::string("info ") + text);
    }
    // Built from the pointer and the count, so exactly n bytes are recorded even when the text has
    // no terminating null.
    void OutputText(const char* d, int n) override { log.push_back("text " + std::string(d, n)); }
    // Every prompt is logged and answered with whatever answer holds at the time, whatever noEcho
    // and noOutput say, so a test sets answer before the Run that prompts.
    void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, int noOutput, Error* e) override {
        log.push_back("prompt " + Str(msg));
        reply.Set(answer.c_str());
    }
    std::vector<std::string> log;
    std::string answer;
};

// Each test gets its own store and its own temporary directory holding the trust file, so trust
// entries written by one test are never seen by another; selfKey and otherKey are the fingerprints
// of the "self" and "other" test certificates.
class ClientTls : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test needs the certificate files; without them it stops here instead of failing
        // later on a connection.
        ASSERT_FALSE(TlsCerts::Dir().empty()) << "no test certificates";
        // Each of these is given an empty value in the test's store, so every test starts from the
        // same values; only the user is set.
        for (const char* name : {"Z8CHARSET", "Z8CLIENT", "Z8HOST", "Z8LANGUAGE", "Z8INITROOT",
                                 "Z8PASSWD", "Z8EXTENSIONS", "Z8CLIENTPATH"})
            env.Update(name, "");
        env.Update("Z8USER", "tester");
    }

    // A connected Client; with decided set the charset is fixed, so no "discover" runs.
    ClientPtr Connect(const std::string& port, bool decided = true) {
        // The ClientPtr deleter calls Final before delete, so the connection is ended even when a
        // later EXPECT fails.
        ClientPtr client(new Client(&env));
        client->SetPort(StrBuf(port.c_str()));
        // Points the Client at the file that Trust and WriteTrust read and write, so the tests see
        // exactly what the key check consults.
        client->SetTrustFile(StrBuf(trustFile.c_str()));
        // UnknownKeyHoldsCommandsBackUntilTrusted passes false here to have the charset exchange
        // meet the key failure itself.
        if (decided) client->SetCharset(StrBuf("none"));
        Error e;
        // A failed Init is reported with its text, but the Client is still returned, so the
        // caller's first Run shows what happened next.
        client->Init(&e);
        StrBuf text;
        e.Fmt(text);
        EXPECT_FALSE(e.Test()) << text.Text();
        return client;
    }

    // The log is cleared first, so the result holds only this command's entries; argv[0] is the
    // command and the rest its arguments, e.g. {"trust", "-y"} becomes SetArgv(1, {"-y"}) and
    // Run("trust").
    static std::vector<std::string> Run(Client& client, RecordingUi& ui,
                                        const std::vector<std::string>& argv) {
        ui.log.clear();
        // The pointers point into the caller's strings, which outlive the Run call.
        std::vector<const char*> args;
        for (size_t i = 1; i < argv.size(); i++) args.push_back(argv[i].c_str());
        client.SetArgv(int(args.size()), args.data());
        client.Run(argv[0].c_str(), &ui);
        return ui.log;
    }

    // A missing trust file yields an empty string, which is how the tests check that nothing was
    // stored.
    std::string Trust() const {
        std::ifstream in(trustFile);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary stream is closed at the end of the statement, so the file is complete, with
    // any earlier content replaced, before the next Connect.
    void WriteTrust(const std::string& text) const { std::ofstream(trustFile) << text; }

    // Port gives the Z8PORT form with "ssl:"; Address gives the bare host:port under which trust
    // entries are keyed and messages name the server. Passing "localhost" uses the name as written
    // instead of 127.0.0.1.
    static std::string Port(const StandinProcess& server, const char* host = "127.0.0.1") {
        return std::string("ssl:") + host + ":" + std::to_string(server.PortNumber());
    }
    static std::string Address(const StandinProcess& server, const char* host = "127.0.0.1") {
        return std::string(host) + ":" + std::to_string(server.PortNumber());
    }
    // The refusal for a server with no entry for its key; it names the address, not the port
    // string, as in Unknown(Address(server), selfKey).
    static std::string Unknown(const std::string& host, const std::string& key) {
        return "message 3 The authenticity of '" + host +
               "' can't be established,\nthis may be your first attempt to connect to this "
               "Z8PORT.\nThe fingerprint for the key sent to your client is\n" +
               key + "\nTo allow connection use the 'z8 trust' command.";
    }
    // The refusal for a server whose entry holds a different key; the trust command prints it
    // without its last line, which ChangedKeyNeedsForce cuts off at the final newline.
    static std::string Changed(const std::string& host, const std::string& key) {
        return "message 3 ******* WARNING Z8PORT IDENTIFICATION HAS CHANGED! *******\nIt is "
               "possible that someone is intercepting your connection\nto the Quarlane Z8PORT '" +
               host +
               "'\nIf this is not a scheduled key change, then you should contact\nyour Quarlane "
               "administrator.\nThe fingerprint for the mismatched key sent to your client is\n" +
               key + "\nTo allow connection use the 'z8 trust' command.";
    }
    static std::string NotKnown(const std::string& serverText, const std::string& key) {
        return "text The fingerprint of the server of your Z8PORT setting\n" + serverText +
               " is not known.\nThat fingerprint is " + key + "\n";
    }

    EnvironmentStore env;
    TempDir dir{"z8trust"};
    // Declared after dir, so dir is already constructed when this path is built from it.
    const std::string trustFile = dir / "trust.txt";
    const std::string selfKey = TlsCerts::Fingerprint("self");
    const std::string otherKey = TlsCerts::Fingerprint("other");
};

TEST_F(ClientTls, UnknownKeyHoldsCommandsBackUntilTrusted) {
    // Without the chain checks the unknown-key message stands alone.
    TlsSettings settings("ssl.client.cert.validate=0");
    StandinProcess server(TlsCerts::ServerOptions("self"));
    ASSERT_TRUE(server.Ok());
    // The charset is left open: "discover" meets the trust failure and leaves it to the first
    // command.
    ClientPtr client = Connect(Port(server), false);
    RecordingUi ui;
    const std::string a = Address(server);
    // The first echo is refused with the unknown-key message alone, counted as one error.
    EXPECT_EQ(Run(*client, ui, {"echo", "hi"}), std::vector<std::string>{Unknown(a, selfKey)});
    EXPECT_EQ(client->GetErrors(), 1);

    const std::string serverText = "'" + Port(server) + "' (" + a + ")";
    // With -y no prompt appears: the not-known text, then the confirmation.
    EXPECT_EQ(Run(*client, ui, {"trust", "-y"}),
              (std::vector<std::string>{NotKnown(serverText, selfKey),
                                        "text Added trust for Z8PORT " + serverText + "\n"}));
    // The entry is keyed by the numeric address with the "**++**" marker, the same form WriteTrust
    // seeds in the tests where a key is already trusted.
    EXPECT_EQ(Trust(), a + "=**++**:" + selfKey + "\n");

    // The same Client now runs the command without reconnecting.
    EXPECT_EQ(Run(*client, ui, {"echo", "hi"}), std::vector<std::string>{"message 1 hi"});
    EXPECT_EQ(Run(*client, ui, {"trust"}),
              std::vector<std::string>{"text Trust already established.\n"});
    // Nothing of the held-back commands reached the server.
    int echoes = 0;
    // Each bool adds 0 or 1, so echoes counts the server's user-echo records; only the echo after
    // the trust should be there.
    for (const std::string& line : server.RecordLines())
        echoes += line.find("\"func\": \"user-echo\"") != std::string::npos;
    EXPECT_EQ(echoes, 1);
}

TEST_F(ClientTls, NameEntriesAreKeptWhenTheCertificateNamesTheHost) {
    // A certificate of an authority the client knows (a self-signed one, or one of an unknown
    // issuer, is never trusted by name); without the chain checks the key is unknown all the same.
    const std::string known = "ssl.client.ca.path=" + TlsCerts::Path("ca.pem");
    // The CA path makes the certificate one of a known authority, while validate=0 leaves the key
    // needing an entry of its own.
    TlsSettings settings(known + ",ssl.client.cert.validate=0");
    StandinProcess server(TlsCerts::ServerOptions("server"));
    ASSERT_TRUE(server.Ok());
    const std::string key = TlsCerts::Fingerprint("server");
    ClientPtr client = Connect(Port(server, "localhost"));
    RecordingUi ui;
    const std::string a = Address(server), b = Address(server, "localhost");
    const std::string serverText = "'" + Port(server, "localhost") + "' (" + b + ")";
    // Plain trust prompts, and this answer lets it add.
    ui.answer = "yes";
    EXPECT_EQ(
        Run(*client, ui, {"trust"}),
        (std::vector<std::string>{NotKnown(serverText, key),
                                  "prompt Are you sure you want to establish trust (yes/no)? ",
                                  "text Added trust for Z8PORT " + serverText + "\n"}));
    // Two entries, the numeric address first, then the name as written, both with the same key.
    EXPECT_EQ(Trust(), a + "=**++**:" + key + "\n" + b + "=**++**:" + key + "\n");

    // Both entries come back in one text call, one "<address> <key>" line each.
    EXPECT_EQ(Run(*client, ui, {"trust", "-l"}),
              std::vector<std::string>{"text " + a + " " + key + "\n" + b + " " + key + "\n"});
    // -d removes both entries and reports once.
    EXPECT_EQ(Run(*client, ui, {"trust", "-d"}),
              std::vector<std::string>{"text Removed trust for Z8PORT " + serverText + "\n"});
    EXPECT_EQ(Trust(), "");

    // Trusting by name only stores nothing for a numeric port string: nothing is said to be
    // added, and the command fails.
    TlsSettings byName(known + ",ssl.client.cert.validate=0,ssl.client.trust.name=2");
    // A second Client, on the numeric port string, while the first stays connected.
    ClientPtr numeric = Connect(Port(server));
    const std::string numericText = "'" + Port(server) + "' (" + a + ")";
    // Only the not-known text appears, with no "Added" line, and the failure is counted.
    EXPECT_EQ(Run(*numeric, ui, {"trust", "-y"}),
              std::vector<std::string>{NotKnown(numericText, key)});
    EXPECT_EQ(numeric->GetErrors(), 1);
    EXPECT_EQ(Trust(), "");
}

TEST_F(ClientTls, ChangedKeyNeedsForce) {
    StandinProcess server(TlsCerts::ServerOptions("self"));
    ASSERT_TRUE(server.Ok());
    const std::string a = Address(server);
    // The address already holds otherKey, so the presented selfKey mismatches.
    WriteTrust(a + "=**++**:" + otherKey + "\n");
    ClientPtr client = Connect(Port(server));
    RecordingUi ui;
    EXPECT_EQ(Run(*client, ui, {"echo", "hi"}), std::vector<std::string>{Changed(a, selfKey)});

    // The Changed message up to its last newline, dropping the closing "use the 'z8 trust'
    // command" line.
    const std::string changedInTrust =
        Changed(a, selfKey).substr(0, Changed(a, selfKey).rfind('\n'));
    // -y alone refuses a mismatched key; the stored entry stays as it was.
    EXPECT_EQ(Run(*client, ui, {"trust", "-y"}),
              (std::vector<std::string>{
                  changedInTrust,
                  "text Can't trust mismatched Z8PORT key without the '-f' force option.\n"}));
    EXPECT_EQ(client->GetErrors(), 1);
    EXPECT_EQ(Trust(), a + "=**++**:" + otherKey + "\n");

    const std::string serverText = "'" + Port(server) + "' (" + a + ")";
    // With -f the old entry is replaced, not kept beside the new one.
    EXPECT_EQ(Run(*client, ui, {"trust", "-y", "-f"}),
              (std::vector<std::string>{changedInTrust,
                                        "text Added trust for Z8PORT " + serverText + "\n"}));
    EXPECT_EQ(Trust(), a + "=**++**:" + selfKey + "\n");
    EXPECT_EQ(Run(*client, ui, {"echo", "hi"}), std::vector<std::string>{"message 1 hi"});
}

TEST_F(ClientTls, ReplacementKeysArePromotedWhenPresented) {
    TlsSettings settings("ssl.client.cert.validate=0");
    StandinProcess server(TlsCerts::ServerOptions("self"));
    ASSERT_TRUE(server.Ok());
    const std::string a = Address(server), b = Address(server, "localhost");
    struct Case {
        std::string port;
        std::string before;
        std::vector<std::string> messages;  // empty: the command ran
        std::string after;
    };
    // A "++++++" entry for the presented key is rewritten as "**++**" and the command runs,
    // replacing an older "**++**" entry for another key; a "++++++" entry for a different key does
    // not help. The last two cases look up the name as written.
    const Case cases[] = {
        {Port(server), a + "=++++++:" + selfKey + "\n", {}, a + "=**++**:" + selfKey + "\n"},
        {Port(server),
         a + "=**++**:" + otherKey + "\n" + a + "=++++++:" + selfKey + "\n",
         {},
         a + "=**++**:" + selfKey + "\n"},
        {Port(server),
         a + "=++++++:" + otherKey + "\n",
         {Unknown(a, selfKey)},
         a + "=++++++:" + otherKey + "\n"},
        // The address as written, when the numeric one has no entry.
        {Port(server, "localhost"),
         b + "=**++**:" + selfKey + "\n",
         {},
         b + "=**++**:" + selfKey + "\n"},
        {Port(server, "localhost"),
         b + "=**++**:" + otherKey + "\n",
         {Changed(b, selfKey)},
         b + "=**++**:" + otherKey + "\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from its own file content and a new Client.
        WriteTrust(c.before);
        ClientPtr client = Connect(c.port);
        RecordingUi ui;
        std::vector<std::string> want = c.messages;
        // An empty list means the command ran, so echo's output is expected.
        if (want.empty()) want.push_back("message 1 hi");
        EXPECT_EQ(Run(*client, ui, {"echo", "hi"}), want) << c.before;
        // Checked even for refused commands, which must leave the file as it was.
        EXPECT_EQ(Trust(), c.after);
    }
}

TEST_F(ClientTls, CertificatesChainingToATrustedRootNeedNoEntry) {
    struct Case {
        const char* cert;
        std::string settings;
        bool runs;
    };
    // Only the first case, with the test CA known and the chain check on, runs without an entry;
    // switching the check off or not knowing the CA leaves the key unknown.
    const Case cases[] = {
        {"server", "ssl.client.ca.path=" + TlsCerts::Path("ca.pem"), true},
        {"server", "ssl.client.ca.path=" + TlsCerts::Path("ca.pem") + ",ssl.client.cert.validate=0",
         false},
        {"server", "", false},  // the system's roots do not know the test CA
        // A self-signed certificate never stands in for a trust entry, trusted root or not.
        {"self", "ssl.client.ca.path=" + TlsCerts::Path("self.pem"), false},
        {"self", "ssl.client.cert.validate=2", false},
    };
    for (const Case& c : cases) {
        TlsSettings settings(c.settings);
        StandinProcess server(TlsCerts::ServerOptions(c.cert));
        ASSERT_TRUE(server.Ok());
        ClientPtr client = Connect(Port(server, "localhost"));
        RecordingUi ui;
        std::vector<std::string> log = Run(*client, ui, {"echo", "hi"});
        if (c.runs) {
            EXPECT_EQ(log, std::vector<std::string>{"message 1 hi"}) << c.settings;
        } else {
            // Asserted, so log[0] below exists.
            ASSERT_EQ(log.size(), 1u) << c.settings;
            // The unknown-key message, then whatever the chain checks found.
            const std::string head = Unknown(Address(server), TlsCerts::Fingerprint(c.cert));
            // Only the head is compared, since the chain checks' findings follow it.
            EXPECT_EQ(log[0].substr(0, head.size()), head) << c.settings;
        }
    }
}

TEST_F(ClientTls, TrustOptionsAreCheckedBeforeAnythingElse) {
    // Plain TCP: the options are checked first all the same.
    StandinProcess server;
    ASSERT_TRUE(server.Ok());
    ClientPtr client = Connect(server.Port());
    const std::string usage =
        "z8 [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]\n\tOnly one of -y -n -d -l "
        "-i is allowed.\n\tUse z8 trust -h for detailed help.\n";
    struct Case {
        std::vector<std::string> argv;
        std::string want;
    };
    // Two of -y -n -d -l -i, or -h with another, give "Too many options" at severity 4; a bad
    // option, a missing -i value or an extra word give severity 3; accepted option sets, including
    // -f -r -y, reach the TCP notice at severity 1.
    const Case cases[] = {
        {{"-l", "-d"}, "message 4 Too many options on command!\n" + usage},
        {{"-y", "-n"}, "message 4 Too many options on command!\n" + usage},
        {{"-h", "-l"}, "message 4 Too many options on command!\n" + usage},
        {{"-i", "AB:CD", "-y"}, "message 4 Too many options on command!\n" + usage},
        {{"-x"}, "message 3 Invalid option: -x.\n" + usage},
        {{"-i"}, "message 3 Option: -i needs argument.\n" + usage},
        {{"extra"}, "message 3 Unexpected arguments.\n" + usage},
        {{"--status", "--delete"}, "message 4 Too many options on command!\n" + usage},
        {{}, "message 1 Only SSL connections require trust"},
        {{"-f", "-r", "-y"}, "message 1 Only SSL connections require trust"},
    };
    for (const Case& c : cases) {
        RecordingUi ui;
        // "trust" goes first, so each case lists only its options.
        std::vector<std::string> argv = {"trust"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        EXPECT_EQ(Run(*client, ui, argv), std::vector<std::string>{c.want});
    }
    RecordingUi ui;
    std::vector<std::string> help = Run(*client, ui, {"trust", "-h"});
    ASSERT_EQ(help.size(), 1u);
    // rfind from position 0 matches only at the start, so this checks that the help begins with
    // its heading.
    EXPECT_EQ(help[0].rfind("message 1     trust -- Establish trust of an SSL connection\n\n"
                            "    z8 trust [ -l -y -n -d -f -r -i <fingerprint> ]\n",
                            0),
              0u);
    // Each flag's section may appear anywhere in the help text.
    for (const char* flag : {"-l flag", "-y flag", "-n flag", "-d flag", "-f flag", "-i flag",
                             "-r flag", "Only -r and -f may be combined"})
        EXPECT_NE(help[0].find(flag), std::string::npos) << flag;
    // Nothing went to the server.
    for (const std::string& line : server.RecordLines())
        EXPECT_EQ(line.find("user-trust"), std::string::npos);
}

TEST_F(ClientTls, TrustStoresOnlyWhatItSaysItStores) {
    StandinProcess server(TlsCerts::ServerOptions("self"));
    ASSERT_TRUE(server.Ok());
    const std::string a = Address(server);
    const std::string serverText = "'" + Port(server) + "' (" + a + ")";
    ClientPtr client = Connect(Port(server));
    RecordingUi ui;

    // -n shows the fingerprint, stores nothing and fails the command; so does a "no".
    EXPECT_EQ(Run(*client, ui, {"trust", "-n"}),
              std::vector<std::string>{NotKnown(serverText, selfKey)});
    EXPECT_EQ(client->GetErrors(), 1);
    ui.answer = "n";
    // Two entries: the not-known text and the prompt answered "n".
    EXPECT_EQ(Run(*client, ui, {"trust"}).size(), 2u);
    EXPECT_EQ(client->GetErrors(), 1);
    EXPECT_EQ(Trust(), "");

    // A replacement given by hand goes under its own marker; the key presented stays unknown.
    EXPECT_EQ(Run(*client, ui, {"trust", "-r", "-i", otherKey}),
              (std::vector<std::string>{NotKnown(serverText, selfKey),
                                        "text Added trust for Z8PORT " + serverText + "\n"}));
    EXPECT_EQ(Trust(), a + "=++++++:" + otherKey + "\n");
    // The replacement entry is listed in the same "<address> <key>" form as -l uses.
    EXPECT_EQ(Run(*client, ui, {"trust", "-r", "-l"}),
              std::vector<std::string>{"text " + a + " " + otherKey + "\n"});

    // A self-signed certificate cannot be trusted by name only: nothing is stored.
    {
        // The by-name setting holds only inside this block.
        TlsSettings byName("ssl.client.trust.name=2");
        // Refused at severity 4; the replacement entry is left as it was.
        EXPECT_EQ(Run(*client, ui, {"trust", "-i", selfKey}),
                  std::vector<std::string>{
                      "message 4 Cannot trust self-signed certificate by hostname!"});
        EXPECT_EQ(Trust(), a + "=++++++:" + otherKey + "\n");
    }
}

TEST_F(ClientTls, SelfSignedCertificatesCannotBeTrustedByName) {
    // Whether a store trusts the certificate or none does, it is self-signed.
    for (const std::string& store :
         {"ssl.client.ca.path=" + TlsCerts::Path("self.pem"), std::string("ssl.client.ca.path=")}) {
        // The by-name setting with either self.pem as the CA path or an empty path.
        TlsSettings settings("ssl.client.trust.name=2," + store);
        StandinProcess server(TlsCerts::ServerOptions("self"));
        ASSERT_TRUE(server.Ok());
        ClientPtr client = Connect(Port(server, "localhost"));
        RecordingUi ui;
        // Refused alike in both cases, and nothing is written.
        EXPECT_EQ(
            Run(*client, ui, {"trust", "-y"}),
            std::vector<std::string>{"message 4 Cannot trust self-signed certificate by hostname!"})
            << store;
        EXPECT_EQ(Trust(), "");
    }
}

TEST_F(ClientTls, UnknownSelfSignedKeyGetsTheAuthenticityMessageAlone) {
    // A self-signed certificate is never checked as a chain or by its names, whether a store
    // trusts it or not and however lenient the chain check: only its fingerprint counts.
    for (const std::string& settings : {std::string(), std::string("ssl.client.cert.validate=2"),
                                        "ssl.client.ca.path=" + TlsCerts::Path("self.pem")}) {
        // No settings, the lenient chain check, and self.pem as the CA path.
        TlsSettings tunables(settings);
        StandinProcess server(TlsCerts::ServerOptions("self"));
        ASSERT_TRUE(server.Ok());
        ClientPtr client = Connect(Port(server, "localhost"));
        RecordingUi ui;
        // Exactly one entry matching the whole message, unlike the prefix check in
        // CertificatesChainingToATrustedRootNeedNoEntry: nothing from chain checks follows it.
        EXPECT_EQ(Run(*client, ui, {"echo", "hi"}),
                  std::vector<std::string>{Unknown(Address(server), selfKey)})
            << settings;
    }
}

TEST_F(ClientTls, TlsCloseIsAnsweredAndADroppedConnectionIsAFailure) {
    StandinProcess server(TlsCerts::ServerOptions("self"));
    ASSERT_TRUE(server.Ok());
    const std::string a = Address(server);
    // The key is trusted beforehand, so the commands reach the server.
    WriteTrust(a + "=**++**:" + selfKey + "\n");
    {
        // The block ends this Client's connection before the next Connect.
        ClientPtr client = Connect(Port(server));
        RecordingUi ui;
        // After the output, the closed TLS connection is reported at severity 3 as the partner
        // exiting.
        EXPECT_EQ(
            Run(*client, ui, {"tls-close", "bye"}),
            (std::vector<std::string>{"message 1 bye", "message 3 Partner exited unexpectedly."}));
        // The server's record shows the client answered its close.
        EXPECT_TRUE(server.WaitForRecord("\"event\": \"tls-closed\", \"text\": \"answered\""));
    }
    {
        ClientPtr client = Connect(Port(server));
        RecordingUi ui;
        // A dropped connection shows as a failed receive with the EOF reason.
        EXPECT_EQ(Run(*client, ui, {"tls-drop", "bye"}),
                  (std::vector<std::string>{
                      "message 1 bye",
                      "message 3 SSL receive failed.\nread: SSL_read encountered an EOF.: end of "
                      "stream"}));
    }
}

}  // namespace
