-- Kiv central schema: complete memory.
--
-- Builds on the first migration and only adds: no column is removed or rewritten, so an older
-- centre can still read the rows it knew during a rolling upgrade.
-- Embeddings are a plain double precision[] column that works on every server (pgvector is not
-- assumed); a later migration may change the column's type without changing the application's
-- interface. Exact-term search uses PostgreSQL full-text search; fuzzy matching of memory keys uses
-- the pg_trgm extension.

CREATE EXTENSION IF NOT EXISTS pg_trgm;

ALTER TABLE memory_items
    ADD COLUMN value jsonb NOT NULL DEFAULT '{}'::jsonb,
    ADD COLUMN embedding double precision[],
    ADD COLUMN embedding_model text,
    ADD COLUMN source_conversation_id uuid,
    ADD COLUMN conflict_state text NOT NULL DEFAULT 'none'
        CHECK (conflict_state IN ('none', 'open', 'resolved', 'dismissed')),
    ADD COLUMN extracted_by text;

-- Version rows carry the same causal stamps as sync events, so concurrent changes can be ordered
-- without relying on wall-clock time alone.
ALTER TABLE memory_versions
    ADD COLUMN hlc_wall_ms bigint NOT NULL DEFAULT 0,
    ADD COLUMN hlc_counter integer NOT NULL DEFAULT 0,
    ADD CONSTRAINT memory_versions_hlc_counter_non_negative CHECK (hlc_counter >= 0);

CREATE INDEX memory_items_fts_full_idx ON memory_items USING GIN (
    to_tsvector('simple',
        coalesce(summary, '') || ' ' || key || ' ' ||
        CASE WHEN jsonb_typeof(value) = 'string' THEN value #>> '{}' ELSE value::text END));
CREATE INDEX memory_items_key_trgm_idx ON memory_items USING GIN (key gin_trgm_ops);
CREATE INDEX memory_items_conflict_idx ON memory_items (user_id, conflict_state) WHERE conflict_state <> 'none';

COMMENT ON COLUMN memory_items.embedding IS
    'Optional L2-normalised embedding; double precision[] until pgvector is available.';

-- Reviewable conflicts between concurrent memory changes, never an automatic last-write-wins.
CREATE TABLE memory_conflicts (
    id uuid PRIMARY KEY,
    item_id uuid NOT NULL REFERENCES memory_items (id) ON DELETE CASCADE,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    key text NOT NULL,
    -- objects with value, field, author_device_id, source_event_id, hlc_wall_ms, hlc_counter
    candidates jsonb NOT NULL DEFAULT '[]'::jsonb,
    -- full values are kept, so that a reviewer can resolve single fields without losing the rest of
    -- either side
    base_value jsonb NOT NULL DEFAULT '{}'::jsonb,
    first_value jsonb NOT NULL DEFAULT '{}'::jsonb,
    second_value jsonb NOT NULL DEFAULT '{}'::jsonb,
    state text NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'resolved', 'dismissed')),
    resolution jsonb,
    resolved_at timestamptz,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT memory_conflicts_candidates_nonempty CHECK (jsonb_array_length(candidates) >= 2)
);

CREATE INDEX memory_conflicts_user_state_idx ON memory_conflicts (user_id, state, created_at DESC);
-- at most one open conflict per memory item
CREATE UNIQUE INDEX memory_conflicts_one_open_idx ON memory_conflicts (item_id) WHERE state = 'open';

-- Provenance of rule-based extraction: what was learned, from which message, by which extractor.
CREATE TABLE memory_extractions (
    id uuid PRIMARY KEY,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    conversation_id uuid REFERENCES conversations (id) ON DELETE SET NULL,
    source_message_id uuid REFERENCES messages (id) ON DELETE SET NULL,
    extractor text NOT NULL,
    candidate_count integer NOT NULL DEFAULT 0,
    applied_count integer NOT NULL DEFAULT 0,
    device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    source_event_id uuid,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX memory_extractions_user_created_idx ON memory_extractions (user_id, created_at DESC);
CREATE INDEX memory_extractions_conversation_idx ON memory_extractions (conversation_id);

-- Files with permanent ids, content hashes, version history and a recoverable archive.
CREATE TABLE files (
    id uuid PRIMARY KEY,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    name text NOT NULL,
    relative_path text,
    mime_type text,
    content_hash text NOT NULL,
    size_bytes bigint NOT NULL,
    version integer NOT NULL DEFAULT 1,
    metadata jsonb NOT NULL DEFAULT '{}'::jsonb,
    conversation_id uuid REFERENCES conversations (id) ON DELETE SET NULL,
    project_id uuid,
    -- references file_versions through files_current_version_fk, added below
    current_version_id uuid,
    created_by_device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now(),
    archived_at timestamptz,
    deleted_at timestamptz,
    replication_state text NOT NULL DEFAULT 'local'
        CHECK (replication_state IN ('local', 'replicating', 'complete', 'failed')),
    CONSTRAINT files_name_not_blank CHECK (length(btrim(name)) > 0),
    CONSTRAINT files_size_non_negative CHECK (size_bytes >= 0),
    CONSTRAINT files_version_positive CHECK (version > 0)
);

CREATE INDEX files_user_updated_idx ON files (user_id, updated_at DESC);
CREATE INDEX files_conversation_idx ON files (user_id, conversation_id);
CREATE INDEX files_hash_idx ON files (user_id, content_hash);
CREATE INDEX files_active_idx ON files (user_id) WHERE archived_at IS NULL AND deleted_at IS NULL;

-- Every version of a file: small contents inline in content, large ones in file_chunks.
CREATE TABLE file_versions (
    id uuid PRIMARY KEY,
    file_id uuid NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    version integer NOT NULL,
    content_hash text NOT NULL,
    size_bytes bigint NOT NULL,
    content bytea,
    chunk_count integer NOT NULL DEFAULT 1,
    author_device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    source_event_id uuid,
    created_at timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT file_versions_unique UNIQUE (file_id, version),
    CONSTRAINT file_versions_version_positive CHECK (version > 0),
    CONSTRAINT file_versions_chunk_count_positive CHECK (chunk_count > 0),
    CONSTRAINT file_versions_size_non_negative CHECK (size_bytes >= 0)
);

CREATE INDEX file_versions_file_idx ON file_versions (file_id, version DESC);

ALTER TABLE files
    ADD CONSTRAINT files_current_version_fk
    FOREIGN KEY (current_version_id) REFERENCES file_versions (id) ON DELETE SET NULL;

-- Chunked, resumable replication of large files; the checksum on every version lets a receiving
-- device verify the content before it marks replication complete.
CREATE TABLE file_chunks (
    file_version_id uuid NOT NULL REFERENCES file_versions (id) ON DELETE CASCADE,
    chunk_index integer NOT NULL,
    data bytea NOT NULL,
    PRIMARY KEY (file_version_id, chunk_index),
    CONSTRAINT file_chunks_index_non_negative CHECK (chunk_index >= 0)
);

-- A deleted file is archived, never erased by an agent: restoring sets restored_at, and the file
-- row and all its versions stay intact.
CREATE TABLE file_archives (
    id uuid PRIMARY KEY,
    file_id uuid NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    user_id uuid NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    version integer NOT NULL,
    content_hash text NOT NULL,
    reason text,
    archived_by_device_id uuid REFERENCES devices (id) ON DELETE SET NULL,
    restored_at timestamptz,
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE INDEX file_archives_user_created_idx ON file_archives (user_id, created_at DESC);
CREATE INDEX file_archives_file_idx ON file_archives (file_id, created_at DESC);

-- Storage guard for the policy of complete replication.
CREATE TABLE storage_usage (
    user_id uuid PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
    bytes_used bigint NOT NULL DEFAULT 0,
    quota_bytes bigint,
    sync_paused boolean NOT NULL DEFAULT false,
    updated_at timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT storage_usage_bytes_non_negative CHECK (bytes_used >= 0)
);
