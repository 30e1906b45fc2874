#include "updates/source.h"

#include <gtest/gtest.h>

namespace tavrik::updates {

TEST(UpdateBaseUrl, AcceptsAnHttpsHostOnly) {
    const std::string suffix = ".bucket-api.storages.test";  // 25 characters, like the real setting
    const struct {
        std::string base;
        std::string result;  // the normalised address, or the error message
    } cases[] = {
        {"https://updates.example.com", "https://updates.example.com/"},
        {"https://updates.example.com/", "https://updates.example.com/"},
        {"https://Updates.EXAMPLE.com/", "https://updates.example.com/"},
        {"https://updates.example.com:8443/", "https://updates.example.com:8443/"},
        {"https://127.0.0.1:4443/", "https://127.0.0.1:4443/"},
        {"https://bucket-api.storages.test/", "https://bucket-api.storages.test/"},
        {"https://updates.example.com/tools/", "R2 更新地址必须是 HTTPS 域名"},
        {"https://updates.example.com/?", "R2 更新地址必须是 HTTPS 域名"},
        {"https://updates.example.com/#", "R2 更新地址必须是 HTTPS 域名"},
        {"https://updates.example.com?a=1", "R2 更新地址必须是 HTTPS 域名"},
        {"http://updates.example.com/", "R2 更新地址必须是 HTTPS 域名"},
        {"ftp://updates.example.com/", "R2 更新地址必须是 HTTPS 域名"},
        {"https://user@updates.example.com/", "R2 更新地址必须是 HTTPS 域名"},
        {"https://user:secret@updates.example.com/", "R2 更新地址必须是 HTTPS 域名"},
        {"https://abc.bucket-api.storages.test/", "R2 更新地址必须使用存储桶的公开域名"},
        {"https://abc.Bucket-API.storages.test./", "R2 更新地址必须使用存储桶的公开域名"},
    };
    for (const auto& c : cases) {
        auto base = update_base_url({.base_url = c.base, .bucket_suffix = suffix});
        EXPECT_EQ(base ? base->text : base.error().full_text(), c.result) << c.base;
    }
    // Without a suffix setting no host is refused for it; an empty address does not parse.
    EXPECT_TRUE(update_base_url({.base_url = "https://abc.bucket-api.storages.test/"}));
    auto empty = update_base_url({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message().rfind("invalid URL: ", 0), 0u) << empty.error().full_text();
}

TEST(UpdateBaseUrl, FilesLieBelowTheBase) {
    const BaseUrl base = update_base_url({.base_url = "https://updates.example.com:8443"}).value();
    EXPECT_EQ(resolve_url(base, manifest_reference()).value(),
              "https://updates.example.com:8443/tavrik-tools/latest.json");
    EXPECT_EQ(
        resolve_url(base, bundle_reference("1.4.2")).value(),
        "https://updates.example.com:8443/tavrik-tools/versions/1.4.2/Tavrik-Tools-1.4.2-x86_64-unknown-linux-gnu.zip");
}

}  // namespace tavrik::updates
