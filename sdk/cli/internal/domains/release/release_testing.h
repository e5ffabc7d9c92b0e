// Test helpers of the release package: tar archives written entry by entry
// (ustar, GNU long names, pax headers, bare headers without data), a
// per-test Ed25519 key that signs manifests, a valid release manifest to
// change case by case, and a release origin over TLS on 127.0.0.1 that serves
// files from a map.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "domains/release/metadata.h"
#include "json/value.h"
#include "testsupport/http_server.h"
#include "testsupport/tls.h"

namespace vexamoor::release::testutil {

using testsupport::base64;

// Writes tar archives block by block.
class TarBuilder {
public:
    // A complete entry: header, data, padding.
    TarBuilder& add(const std::string& name, std::string_view data, char type = '0', const std::string& link = "") {
        header(name, int64_t(data.size()), type, link);
        body(data);
        return *this;
    }
    // A header that declares size bytes, with no data after it.
    TarBuilder& header_only(const std::string& name, int64_t size, char type = '0') {
        header(name, size, type, "");
        return *this;
    }
    // A GNU long-name record followed by the entry itself.
    TarBuilder& add_long_name(const std::string& name, std::string_view data) {
        std::string n = name;
        n.push_back('\0');
        header("././@LongLink", int64_t(n.size()), 'L', "", true);
        body(n);
        return add(name.substr(0, 99), data);
    }
    // A pax extended header with the given records, then the entry.
    TarBuilder& add_pax(const std::map<std::string, std::string>& records, const std::string& name,
                        std::string_view data) {
        std::string pax;
        for (const auto& [k, v] : records) {
            const std::string rec = " " + k + "=" + v + "\n";
            size_t len = rec.size() + 1;
            while (std::to_string(len).size() + rec.size() != len) ++len;
            pax += std::to_string(len) + rec;
        }
        header("PaxHeaders/x", int64_t(pax.size()), 'x', "");
        body(pax);
        return add(name, data);
    }
    // A ustar entry whose name is split into prefix and name fields.
    TarBuilder& add_with_prefix(const std::string& prefix, const std::string& name, std::string_view data) {
        header(name, int64_t(data.size()), '0', "", false, prefix);
        body(data);
        return *this;
    }
    std::string tar() const { return out_ + std::string(1024, '\0'); }
    std::string gz() const { return testsupport::gzip(tar()); }
    // The bytes so far, without the end marker (a cut-off archive).
    std::string raw() const { return out_; }

private:
    void header(const std::string& name, int64_t size, char type, const std::string& link, bool gnu = false,
                const std::string& prefix = "") {
        char h[512];
        std::memset(h, 0, sizeof h);
        std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
        std::snprintf(h + 100, 8, "%07o", 0755);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
        std::snprintf(h + 136, 12, "%011o", 0);
        h[156] = type;
        std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
        if (gnu) {
            std::memcpy(h + 257, "ustar  ", 8);
        } else {
            std::memcpy(h + 257, "ustar", 6);
            std::memcpy(h + 263, "00", 2);
            std::memcpy(h + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
        }
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        out_.append(h, sizeof h);
    }
    void body(std::string_view data) {
        out_.append(data);
        out_.append((512 - data.size() % 512) % 512, '\0');
    }
    std::string out_;
};

// A release archive with the executable and the required notices.
inline TarBuilder valid_archive(std::string_view executable = "#!/bin/sh\necho new\n") {
    TarBuilder t;
    t.add("vexamoor", executable)
        .add("LICENSE", "license")
        .add("NOTICE", "notice")
        .add("THIRD_PARTY_NOTICES", "third party")
        .add("licenses/zlib/LICENSE", "zlib license");
    return t;
}

// An Ed25519 key pair made for one test.
class TestKey {
public:
    TestKey() : key_(nullptr, &EVP_PKEY_free) {
        EVP_PKEY* k = nullptr;
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(c);
        EVP_PKEY_keygen(c, &k);
        EVP_PKEY_CTX_free(c);
        key_.reset(k);
    }
    std::string public_raw() const {
        std::string out(32, '\0');
        size_t n = out.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &n);
        return out;
    }
    std::string public_base64() const { return base64(public_raw()); }
    std::string sign(std::string_view message) const {
        std::string sig(64, '\0');
        size_t n = sig.size();
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(md);
        return sig;
    }
    // The signature document: base64 and a line break.
    std::string signature_document(std::string_view message) const { return base64(sign(message)) + "\n"; }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string hex_digit_run(char c) { return std::string(64, c); }

// A valid release manifest of version whose linux/amd64 archive is archive.
inline json::Value manifest_json(const std::string& version, std::string_view archive) {
    const std::string p = "cli/v" + version + "/";
    auto ref = [&](const std::string& file, char digit = 'a') {
        json::Value r = json::Value::object();
        r.set("path", p + file);
        r.set("sha256", hex_digit_run(digit));
        return r;
    };
    json::Value m = json::Value::object();
    m.set("schema_version", 1);
    m.set("product", "vexamoor-cli");
    m.set("version", version);
    m.set("source_commit", std::string(40, 'c'));
    m.set("docs_identity", "vexamoor-cli/" + version);
    json::Value compat = json::Value::object();
    compat.set("manifest", 1);
    m.set("compatibility", compat);
    m.set("source", ref("source.tar.gz"));
    json::Value assets = json::Value::object();
    assets.set("notice", ref("NOTICE"));
    assets.set("installer", ref("install.sh"));
    assets.set("context", ref("llms.txt"));
    assets.set("skill", ref("SKILL.md"));
    assets.set("public_key", ref("release-public-key.pem"));
    assets.set("public_key_fingerprint", ref("release-public-key.sha256"));
    m.set("assets", assets);
    json::Value artifacts = json::Value::array();
    for (const auto& [os, arch] : {std::pair{"linux", "amd64"}, std::pair{"linux", "arm64"},
                                   std::pair{"darwin", "amd64"}, std::pair{"darwin", "arm64"}}) {
        const std::string target = std::string(os) + "_" + arch;
        json::Value a = json::Value::object();
        a.set("os", os);
        a.set("arch", arch);
        a.set("path", p + "vexamoor_" + version + "_" + target + ".tar.gz");
        const bool ours = std::string(os) == "linux" && std::string(arch) == "amd64";
        a.set("sha256", ours ? digestHex(archive) : hex_digit_run('b'));
        a.set("size", ours ? int64_t(archive.size()) : int64_t(1000));
        a.set("sbom", ref("vexamoor_" + target + ".spdx.json"));
        a.set("provenance", ref("provenance.intoto.jsonl", 'd'));
        artifacts.push_back(a);
    }
    m.set("artifacts", artifacts);
    return m;
}

// A release origin over TLS on 127.0.0.1 serving files from a map (404 for
// anything else). Paths are the full request paths, prefix included.
class ReleaseOrigin {
public:
    ReleaseOrigin() : front_(ca(), server_.port()) {
        server_.fallback([this](testsupport::Exchange& ex) {
            std::lock_guard lk(mu_);
            auto it = files_.find(ex.request().path);
            if (it == files_.end()) {
                ex.respond(404, {{"Content-Type", "text/plain"}}, "not found");
            } else {
                ex.respond(200, {{"Content-Type", "application/octet-stream"}}, it->second);
            }
        });
    }
    ~ReleaseOrigin() {
        front_.stop();
        server_.stop();
    }
    static testsupport::TestCertificateAuthority& ca() {
        static testsupport::TestCertificateAuthority* authority = new testsupport::TestCertificateAuthority();
        return *authority;
    }
    // The origin URL with a path prefix ("/" or "/releases/").
    std::string origin(std::string_view prefix = "/") const { return front_.url(prefix); }
    void put(const std::string& path, std::string body) {
        std::lock_guard lk(mu_);
        files_[path] = std::move(body);
    }
    testsupport::HttpServer& server() { return server_; }
    size_t requests() const { return server_.request_count(); }

    // Publishes a signed release of version under prefix with its channel.
    void publish(const TestKey& key, const std::string& prefix, const std::string& version, const std::string& archive,
                 const std::string& channel = "") {
        const std::string manifest = json::write(manifest_json(version, archive), {.escape_html = false, .indent = "  "});
        const std::string dir = prefix + "cli/v" + version + "/";
        put(dir + "manifest.json", manifest);
        put(dir + "manifest.json.sig", key.signature_document(manifest));
        put(dir + "vexamoor_" + version + "_linux_amd64.tar.gz", archive);
        if (!channel.empty()) put(prefix + "cli/channels/" + channel, version + "\n");
    }

private:
    testsupport::HttpServer server_;
    testsupport::TlsFront front_;
    std::mutex mu_;
    std::map<std::string, std::string> files_;
};

}  // namespace vexamoor::release::testutil
