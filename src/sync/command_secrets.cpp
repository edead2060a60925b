/*
 * Seals and opens the header values of webhook commands in place, leaving header names and other
 * kinds of action alone. Both directions find the webhook through hook_of and recognise sealed
 * values by their prefix. Sealing stops at the first error, while opening logs a failure and goes
 * on with the next header.
 */
#include "sync/command_secrets.hpp"

#include <openssl/crypto.h>

#include "log/log.hpp"
#include "sync/crypto.hpp"

namespace orvel::sync {
namespace {

constexpr std::string_view kCommandSecretsLog = "orvel_voice::sync";

using Webhook = config::CommandActionSpec::Webhook;

Webhook* hook_of(config::VoiceCommandItem& command) {
    return std::get_if<Webhook>(&command.action.value);
}

const Webhook* hook_of(const config::VoiceCommandItem& command) {
    return std::get_if<Webhook>(&command.action.value);
}

}  // namespace

Result<void> seal_command_headers(std::vector<config::VoiceCommandItem>& commands,
                                  std::string_view secret) {
    for (auto& command : commands) {
        Webhook* hook = hook_of(command);
        if (!hook) continue;
        for (auto& [name, value] : hook->headers) {
            // Skipping sealed values makes a repeated call harmless: after an error part-way, the
            // values already done are not sealed twice.
            if (value.empty() || crypto::is_sealed_header_value(value)) continue;
            auto sealed = crypto::seal_header_value(secret, value);
            if (!sealed) return std::unexpected(sealed.error());
            // Wiped before the assignment, which may release the old buffer with the clear text
            // still in it.
            OPENSSL_cleanse(value.data(), value.size());
            value = std::move(*sealed);
        }
    }
    return {};
}

void open_command_headers(config::VoiceCommandItem& pulled, const config::VoiceCommandItem* local,
                          std::string_view secret, std::string_view second_secret) {
    Webhook* hook = hook_of(pulled);
    if (!hook) return;
    const Webhook* own = local ? hook_of(*local) : nullptr;
    for (auto it = hook->headers.begin(); it != hook->headers.end();) {
        if (!crypto::is_sealed_header_value(it->second)) {
            ++it;
            continue;
        }
        auto opened = crypto::open_header_value(secret, it->second);
        if (!opened && !second_secret.empty() && second_secret != secret)
            opened = crypto::open_header_value(second_secret, it->second);
        if (opened) {
            it->second = std::move(*opened);
            ++it;
            continue;
        }
        log::warn(kCommandSecretsLog,
                  "sync: a header of the pulled command {} does not open with this account's "
                  "secret: {}",
                  pulled.id, opened.error().message());
        // Without an own webhook the end iterator only fills the other branch; `own` is tested
        // before `kept` is used.
        const auto kept = own ? own->headers.find(it->first) : hook->headers.end();
        if (own && kept != own->headers.end() && !crypto::is_sealed_header_value(kept->second)) {
            it->second = kept->second;
            ++it;
        } else {
            // erase() returns the next element, so the iterator is not advanced here.
            it = hook->headers.erase(it);
        }
    }
}

}  // namespace orvel::sync
