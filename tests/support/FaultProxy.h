#pragma once
// TFaultProxy: a TCP proxy of the tests' own between the programs and a database server, on
// 127.0.0.1: forwards every byte both ways until told to hold, then holds every byte (reads
// and keeps them, writes nothing on: to both peers the other end looks alive but silent, as a
// hung server or a cut network path does), and forwards again, the held bytes first, when told
// to. Connections made while holding are accepted and held too. Or it holds only the
// connections made from a point on, each once the server has said it is ready for its first
// statement (a server that hangs while a connection opens).
//
// Link with vorsk_e2e_support. One thread of its own runs every connection; Hold, Forward
// and the counts may be called from any thread. The destructor closes every connection.

#include <cstdint>
#include <memory>
#include <string>

namespace vorsk::test {

class TFaultProxy {
public:
    // Listens on 127.0.0.1 at a free port below 32768 and forwards each connection to the
    // Unix-domain socket at socketPath (a PostgreSQL server's ".s.PGSQL.<port>"). Throws
    // std::runtime_error when it cannot listen.
    explicit TFaultProxy(std::string socketPath);
    // For a PostgreSQL server whose socket is in folder (the test server's Host()).
    static std::string PostgreSqlSocket(const std::string& folder) {
        return folder + "/.s.PGSQL.5432";
    }
    ~TFaultProxy();
    TFaultProxy(const TFaultProxy&) = delete;
    TFaultProxy& operator=(const TFaultProxy&) = delete;

    uint16_t Port() const;
    // From now on nothing is passed on, either way, until Forward.
    void Hold();
    // From now on, each connection accepted passes on its start-up until the server is ready
    // for statements, and then nothing, until Forward; the others go on.
    void HoldOnceConnected();
    // Passes on what was held, then every byte again.
    void Forward();
    // Connections accepted so far, and those open now.
    int Accepted() const;
    int Open() const;
    // Bytes held now (read while holding and not yet passed on).
    size_t HeldBytes() const;

    // The [RecordStore] section that points a program at database through this proxy.
    std::string OptionSection(const std::string& database) const {
        return "[RecordStore]\r\nKind=PostgreSQL\r\nHost=127.0.0.1\r\nPort=" +
               std::to_string(Port()) + "\r\nDatabase=" + database + "\r\nUser=vorsk\r\n";
    }

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace vorsk::test
