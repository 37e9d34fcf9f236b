-- Kiv central schema: identity, devices, conversations, memory,
-- and the synchronization log.
--
-- Rules every table follows:
--   * every row that belongs to a person carries user_id, so the schema is ready for several users
--     although the centre serves one owner;
--   * nothing is ever hard-deleted by an agent: deleted_at (or an archive row) means recoverable;
--   * every change is attributable (a device id and created_at) and, for user data, is also kept
--     as an immutable row in sync_events;
--   * timestamps are timestamptz in UTC;
--   * every enumeration is a text column with a CHECK list, so adding a value is an ordinary
--     migration.
--
-- No uuid column has a default: every uuid is supplied by the statement that writes the row.

CREATE TABLE users (
    id uuid PRIMARY KEY,
    display_name text NOT NULL,
    email text,
    is_owner boolean NOT NULL DEFAULT false,
    created_at timestamptz NOT NULL DEFAULT now(),
    deleted_at timestamptz,
    CONSTRAINT users_display_name_not_blank CHECK (length(btrim(display_name)) > 0)
);

-- At most one owner. This rule is dropped when several users are served.
CREATE UNIQUE INDEX users_single_owner_idx ON users (is_owner) WHERE is_owner;

CREATE TABLE devices (
    id uuid PRIMARY KEY,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    name text NOT NULL,
    platform text NOT NULL CHECK (platform IN ('windows', 'linux', 'android', 'server', 'unknown')),
    public_key bytea NOT NULL,
    fingerprint text NOT NULL,
    status text NOT NULL DEFAULT 'trusted' CHECK (status IN ('pending', 'trusted', 'revoked')),
    capabilities jsonb NOT NULL DEFAULT '{}'::jsonb,
    os_version text,
    app_version text,
    last_seen_at timestamptz,
    created_at timestamptz NOT NULL DEFAULT now(),
    revoked_at timestamptz,
    -- a raw Ed25519 public key
    CONSTRAINT devices_public_key_len CHECK (octet_length(public_key) = 32),
    CONSTRAINT devices_public_key_unique UNIQUE (public_key)
);

CREATE INDEX devices_user_status_idx ON devices (user_id, status);
CREATE INDEX devices_last_seen_idx ON devices (last_seen_at DESC NULLS LAST);

-- Session tokens are stored only as SHA-256 hashes; the token itself exists only on the device
-- that received it.
CREATE TABLE device_sessions (
    id uuid PRIMARY KEY,
    device_id uuid NOT NULL REFERENCES devices (id) ON DELETE CASCADE,
    token_hash bytea NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    expires_at timestamptz NOT NULL,
    last_used_at timestamptz,
    revoked_at timestamptz,
    CONSTRAINT device_sessions_token_hash_unique UNIQUE (token_hash),
    CONSTRAINT device_sessions_token_hash_len CHECK (octet_length(token_hash) = 32)
);

CREATE INDEX device_sessions_device_idx ON device_sessions (device_id, expires_at DESC);

-- Single-use login challenges.
CREATE TABLE auth_challenges (
    id uuid PRIMARY KEY,
    device_id uuid NOT NULL REFERENCES devices (id) ON DELETE CASCADE,
    challenge bytea NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    expires_at timestamptz NOT NULL,
    consumed_at timestamptz,
    CONSTRAINT auth_challenges_len CHECK (octet_length(challenge) = 32)
);

CREATE INDEX auth_challenges_device_idx ON auth_challenges (device_id, expires_at DESC);

CREATE TABLE conversations (
    id uuid PRIMARY KEY,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    title text,
    created_by_device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now(),
    archived_at timestamptz
);

CREATE INDEX conversations_user_updated_idx ON conversations (user_id, updated_at DESC);

CREATE TABLE messages (
    id uuid PRIMARY KEY,
    conversation_id uuid NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    role text NOT NULL CHECK (role IN ('user', 'assistant', 'system', 'agent', 'tool')),
    content text NOT NULL,
    metadata jsonb NOT NULL DEFAULT '{}'::jsonb,
    -- hybrid logical clock stamp
    hlc_wall_ms bigint NOT NULL,
    hlc_counter integer NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    deleted_at timestamptz,
    CONSTRAINT messages_hlc_counter_non_negative CHECK (hlc_counter >= 0)
);

CREATE INDEX messages_conversation_hlc_idx ON messages (conversation_id, hlc_wall_ms, hlc_counter);
CREATE INDEX messages_user_created_idx ON messages (user_id, created_at DESC);
-- exact words, names and phrases
CREATE INDEX messages_fts_idx ON messages USING GIN (to_tsvector('simple', content));

-- The current state of each memory; its history lives in memory_versions.
CREATE TABLE memory_items (
    id uuid PRIMARY KEY,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    kind text NOT NULL CHECK (kind IN ('fact', 'project', 'event', 'preference', 'decision', 'device')),
    key text NOT NULL,
    summary text,
    current_version integer NOT NULL DEFAULT 1,
    project_id uuid,
    source_message_id uuid REFERENCES messages (id) ON DELETE SET NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now(),
    deleted_at timestamptz,
    CONSTRAINT memory_items_version_positive CHECK (current_version > 0)
);

-- one live item per user, kind and key
CREATE UNIQUE INDEX memory_items_live_key_idx ON memory_items (user_id, kind, key) WHERE deleted_at IS NULL;
CREATE INDEX memory_items_project_idx ON memory_items (user_id, project_id);
CREATE INDEX memory_items_fts_idx ON memory_items
    USING GIN (to_tsvector('simple', coalesce(summary, '') || ' ' || key));

-- Append-only history of memory values.
CREATE TABLE memory_versions (
    id uuid PRIMARY KEY,
    memory_item_id uuid NOT NULL REFERENCES memory_items (id) ON DELETE CASCADE,
    version integer NOT NULL,
    value jsonb NOT NULL,
    author_device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    source_event_id uuid,
    created_at timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT memory_versions_unique UNIQUE (memory_item_id, version),
    CONSTRAINT memory_versions_version_positive CHECK (version > 0)
);

CREATE INDEX memory_versions_item_idx ON memory_versions (memory_item_id, version DESC);

-- The append-only synchronisation log, the source of truth for replication. seq is the centre's
-- order of acceptance.
CREATE TABLE sync_events (
    seq bigserial PRIMARY KEY,
    -- chosen by the authoring device
    event_id uuid NOT NULL,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    device_id uuid NOT NULL REFERENCES devices (id) ON DELETE CASCADE,
    entity_type text NOT NULL,
    entity_id uuid NOT NULL,
    op text NOT NULL CHECK (op IN ('create', 'update', 'append', 'delete', 'restore', 'signal')),
    payload jsonb NOT NULL DEFAULT '{}'::jsonb,
    hlc_wall_ms bigint NOT NULL,
    hlc_counter integer NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    -- a device's event is stored once, however often it is pushed
    CONSTRAINT sync_events_idempotent UNIQUE (device_id, event_id),
    CONSTRAINT sync_events_hlc_counter_non_negative CHECK (hlc_counter >= 0),
    CONSTRAINT sync_events_entity_type_not_blank CHECK (length(btrim(entity_type)) > 0)
);

CREATE INDEX sync_events_user_seq_idx ON sync_events (user_id, seq);
CREATE INDEX sync_events_entity_idx ON sync_events (user_id, entity_type, entity_id, seq);
CREATE INDEX sync_events_device_created_idx ON sync_events (device_id, created_at DESC);

-- One replication cursor per device.
CREATE TABLE sync_cursors (
    device_id uuid PRIMARY KEY REFERENCES devices (id) ON DELETE CASCADE,
    last_seq bigint NOT NULL DEFAULT 0,
    last_pull_at timestamptz,
    last_push_at timestamptz,
    updated_at timestamptz NOT NULL DEFAULT now()
);

-- The owner-wide emergency stop: one row.
CREATE TABLE control_state (
    id integer PRIMARY KEY DEFAULT 1,
    global_stop boolean NOT NULL DEFAULT false,
    global_stop_reason text,
    updated_at timestamptz NOT NULL DEFAULT now(),
    updated_by_device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    CONSTRAINT control_state_singleton CHECK (id = 1)
);

INSERT INTO control_state (id) VALUES (1);

CREATE TABLE audit_logs (
    id bigserial PRIMARY KEY,
    user_id uuid REFERENCES users (id) ON DELETE SET NULL,
    device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    action text NOT NULL,
    detail jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT audit_logs_action_not_blank CHECK (length(btrim(action)) > 0)
);

CREATE INDEX audit_logs_created_idx ON audit_logs (created_at DESC);
CREATE INDEX audit_logs_user_idx ON audit_logs (user_id, created_at DESC);
