// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The trust checks a service's key passes before anything is sent: the
// offered key block proven on a scratch copy of the public ring, and only
// then the real ring changed.
#pragma once

#include "base/temp_file.h"

#include <string>

namespace kestrane::trust {

// One offered key block on its way to the public ring. Each step reports why
// it refuses at detail level; the real ring changes only in install().
class offered_key {
  public:
    // Copies the public ring to a scratch file; valid() says whether it could.
    offered_key();
    bool valid() const noexcept { return ready_; }

    // Puts the keys of `key_file` for `user_id` on the scratch ring, as
    // replace_key would on the real one. False when the block offers nothing
    // that may stand for `user_id` there.
    bool stage(const std::string& user_id, const char* key_file);

    // The authority check on the scratch ring; on success fingerprint() names
    // the proven key.
    bool prove(const std::string& user_id);
    const std::string& fingerprint() const noexcept { return fingerprint_; }
    // The feature words the authority certified for the proven key.
    const std::string& features() const noexcept { return features_; }

    // Makes the scratch ring the public ring (left alone when they are the
    // same bytes). False when it cannot be written.
    bool install();

  private:
    temp_file scratch_;
    bool ready_ = false;
    std::string fingerprint_;
    std::string features_;
};

} // namespace kestrane::trust
