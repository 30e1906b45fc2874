#include "core/log.h"
#include "http_fixture.h"
#include "support/env.h"

namespace tavrik::http {

using SecretTest = HttpsTest;

// The key is sent, but appears in no log line (at the most verbose level) and in
// no error text, whatever becomes of the request.
TEST_F(SecretTest, AuthorizationValueNeverInLogLinesOrErrors) {
    const std::string key = "sk-test-7f3a9c1e5b";
    test::ScopedEnv verbose("TAVRIK_LOG", "trace");
    (void)log::install();  // the real filter at trace too; fails harmlessly if already installed
    log::ScopedCapture capture;

    ClientOptions options;
    options.default_headers = {{"X-Api-Key", key}};
    const Client client = trusting_client(options);
    ClientOptions untrusting;
    untrusting.trust.ca_file = server().other_ca_file();
    const Client untrusted = *Client::create(untrusting);

    std::vector<std::string> texts;
    Limits idle;
    idle.idle = std::chrono::milliseconds(100);
    Limits capped;
    capped.max_body = 10;
    struct Case {
        const Client* client;
        std::string path;
        Limits limits;
    } cases[] = {
        {&client, "/echo", {}},         {&client, "/status/404", {}}, {&client, "/hang", idle},
        {&client, "/over-cap", capped}, {&client, "/garbage", {}},    {&untrusted, "/small", {}},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = url(c.path);
        request.limits = c.limits;
        request.headers = {{"Authorization", "Bearer " + key}};
        const auto answer = c.client->perform(request);
        if (!answer) texts.push_back(answer.error().full_text());
    }
    // A value that cannot be sent is refused without being repeated.
    Request broken;
    broken.url = url("/echo");
    broken.headers = {{"Authorization", "Bearer " + key + "\r\nX-Injected: 1"}};
    const auto refused = client.perform(broken);
    ASSERT_FALSE(refused);
    texts.push_back(refused.error().full_text());

    EXPECT_EQ(server().requests().back().path, "/garbage");  // the refused one never left
    bool sent = false;
    for (const auto& seen : server().requests()) sent = sent || seen.header("Authorization") == "Bearer " + key;
    EXPECT_TRUE(sent);

    EXPECT_GE(texts.size(), 4u);
    for (const auto& text : texts) EXPECT_EQ(text.find(key), std::string::npos) << text;
    const auto records = capture.records();
    EXPECT_FALSE(records.empty());
    for (const auto& record : records) {
        EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
        for (const auto& field : record.fields) {
            EXPECT_EQ(field.value.find(key), std::string::npos) << record.message << " " << field.key;
        }
    }
}

}  // namespace tavrik::http
