#pragma once
// The Microsoft identity platform, Xbox Live, XSTS and the game services on one HTTPS listener,
// with the sign-in build settings pointed at it for the peer's life.
//
// Left alone it signs anyone in, and every answer follows from the request, so that several
// renewals at once each end in their own player: a refresh token "RT-<id>" gives the access
// token "AT-<id>" and the new refresh token "RT2-<id>", then "UT-<id>" and the user hash
// "UHS-<id>", "XT-<id>", the game token "GT-<id>" and the profile of player <id> named
// "Player_" and the id's first six characters. The device-code flow signs in `device_player`.
// A test scripts the answers it needs per endpoint.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/server.hpp"

namespace tolvan::peers {

class MicrosoftPeer {
public:
    enum class Endpoint { devicecode, token, user_auth, xsts, login, profile };

    struct Reply {
        int status = 200;
        std::string body;  // sent as it stands
    };

    static constexpr const char* device_player = "0123456789abcdef0123456789abcdef";

    MicrosoftPeer();
    ~MicrosoftPeer();  // the build settings go back to their defaults
    MicrosoftPeer(const MicrosoftPeer&) = delete;
    MicrosoftPeer& operator=(const MicrosoftPeer&) = delete;

    // Answers for the next requests to the endpoint, in order; afterwards the standing answer.
    void script(Endpoint endpoint, std::vector<Reply> replies);
    // The standing answer from now on, in place of the derived one.
    void always(Endpoint endpoint, Reply reply);
    // Runs on the peer's thread whenever the endpoint is asked, before it answers.
    void on_request(Endpoint endpoint, std::function<void()> hook);

    std::vector<RecordedRequest> requests(Endpoint endpoint) const;
    std::size_t count(Endpoint endpoint) const;
    static std::string path(Endpoint endpoint);
    std::string url(Endpoint endpoint) const;

private:
    struct Script {
        std::vector<Reply> queued;
        std::optional<Reply> standing;
        std::function<void()> hook;
    };
    void serve(Endpoint endpoint, const httplib::Request& request, httplib::Response& response);

    Server server_{Server::Scheme::https};
    mutable std::mutex mutex_;
    std::map<Endpoint, Script> scripts_;
    // Recorded before the answer goes out, so a test that has its answer also sees its request.
    std::map<Endpoint, std::vector<RecordedRequest>> seen_;
};

}  // namespace tolvan::peers
