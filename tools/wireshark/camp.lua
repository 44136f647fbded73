-- CAMP for Wireshark and tshark: the ASCII messages between a SCADA driver
-- and a PLC's network module, on TCP port 1505 (and, by a heuristic, on any
-- other TCP port whose segments start with "[" and hexadecimal digits).
--
-- A frame runs from "[" to "]"; every number is upper-case hexadecimal of
-- fixed width. Positions count from 0 at "[":
--   1-2   message type: 04 read request, 05 read reply, 06 write request,
--         07 write reply, FF protocol error
--   1-4   a request's operation: 0400 read words, 0601 write words
--   3     a reply's status: "0" carried out, anything else refused
--   5-6   memory type byte;  7-12  element address, 24 bits
--   13-14 n, the number of four-digit data groups; the frame is 20 + 4n long
--   15 .. 14+4n  the data groups;  then a four-digit checksum and "]"
-- The checksum is the sum of the character codes of positions 1 to 14 + 4n,
-- modulo 65536. An error reply's code is its third data group (23-26).
--
-- Load with  tshark -X lua_script:camp.lua -r capture.pcap  or copy this file
-- to ~/.local/lib/wireshark/plugins/. docs/wireshark.md has the filters.

local camp = Proto("camp", "CAMP PLC messages")

local TYPES = {
  ["04"] = "read request",
  ["05"] = "read reply",
  ["06"] = "write request",
  ["07"] = "write reply",
  ["FF"] = "protocol error",
}

local OPERATIONS = {
  ["0400"] = "read words",
  ["0601"] = "write words",
}

-- Memory type byte (positions 5-6) to the driver's letter and its name.
local MEMORY_TYPES = {
  ["09"] = { "1", "WX" },
  ["0A"] = { "2", "WY" },
  ["0E"] = { "3", "TCP" },
  ["0F"] = { "4", "TCC" },
  ["08"] = { "C", "C" },
  ["01"] = { "V", "V" },
  ["06"] = { "X", "X" },
  ["07"] = { "Y", "Y" },
}

local HEADER_LENGTH = 15   -- "[" to n: everything needed to know the length
local LONGEST_FRAME = 20 + 4 * 255

local f = {
  frame         = ProtoField.string("camp.frame", "Frame text"),
  type          = ProtoField.string("camp.type", "Message type"),
  op            = ProtoField.string("camp.op", "Operation"),
  status        = ProtoField.string("camp.status", "Status"),
  mem_code      = ProtoField.string("camp.mem_code", "Memory type code"),
  mem           = ProtoField.string("camp.mem", "Memory type"),
  addr          = ProtoField.uint32("camp.addr", "Element address", base.DEC),
  groups        = ProtoField.uint8("camp.groups", "Data groups", base.DEC),
  count         = ProtoField.uint16("camp.count", "Word count", base.DEC),
  word          = ProtoField.uint16("camp.word", "Word", base.HEX),
  raw           = ProtoField.string("camp.raw", "Data (not decoded)"),
  error         = ProtoField.string("camp.error", "Error code"),
  checksum      = ProtoField.uint16("camp.checksum", "Checksum", base.HEX),
  checksum_calc = ProtoField.uint16("camp.checksum_calc", "Computed checksum", base.HEX),
  checksum_ok   = ProtoField.bool("camp.checksum_ok", "Checksum correct"),
  response_to   = ProtoField.framenum("camp.response_to", "Request in frame", base.NONE, frametype.REQUEST),
  response_in   = ProtoField.framenum("camp.response_in", "Reply in frame", base.NONE, frametype.RESPONSE),
  time          = ProtoField.relative_time("camp.time", "Response time"),
  junk          = ProtoField.bytes("camp.junk", "Bytes outside a frame"),
  no_echo       = ProtoField.bool("camp.no_echo", "Echoes nothing of the request"),
  echo_mismatch = ProtoField.bool("camp.echo_mismatch", "Echo differs from the request"),
  late_reply    = ProtoField.bool("camp.late_reply", "Late reply"),
  mismatch      = ProtoField.string("camp.mismatch", "Does not fit the request"),
  never_answered = ProtoField.bool("camp.never_answered", "Never answered"),
}
camp.fields = f

local e = {
  bad_checksum = ProtoExpert.new("camp.expert.checksum", "Checksum does not match",
                                 expert.group.CHECKSUM, expert.severity.WARN),
  error_reply  = ProtoExpert.new("camp.expert.error", "Error reply",
                                 expert.group.RESPONSE_CODE, expert.severity.NOTE),
  malformed    = ProtoExpert.new("camp.expert.malformed", "Malformed frame",
                                 expert.group.MALFORMED, expert.severity.ERROR),
  unanswered   = ProtoExpert.new("camp.expert.unpaired", "Reply without a request",
                                 expert.group.SEQUENCE, expert.severity.NOTE),
  junk         = ProtoExpert.new("camp.expert.junk", "Bytes outside a frame",
                                 expert.group.PROTOCOL, expert.severity.WARN),
  echo_mismatch = ProtoExpert.new("camp.expert.echo_mismatch", "Echo differs from the request's",
                                  expert.group.SEQUENCE, expert.severity.WARN),
  late_reply   = ProtoExpert.new("camp.expert.late_reply", "Late reply",
                                 expert.group.SEQUENCE, expert.severity.WARN),
  mismatch     = ProtoExpert.new("camp.expert.mismatch", "Reply does not fit the request",
                                 expert.group.PROTOCOL, expert.severity.WARN),
  never_answered = ProtoExpert.new("camp.expert.never_answered", "Request never answered",
                                   expert.group.SEQUENCE, expert.severity.WARN),
}
camp.experts = e

camp.prefs.port = Pref.uint("TCP port", 1505, "The network module's TCP port")

local tcp_stream = Field.new("tcp.stream")

-- ------------------------------------------------------------ helpers

local function is_hex(text)
  return text ~= "" and text:find("^[0-9A-Fa-f]+$") ~= nil
end

local function hex_value(text)
  if is_hex(text) then return tonumber(text, 16) end
  return nil
end

local function checksum_of(text, groups)
  local sum = 0
  for i = 2, 15 + 4 * groups do sum = sum + text:byte(i) end
  return sum % 65536
end

local function to_nstime(seconds)
  local whole = math.floor(seconds)
  return NSTime.new(whole, math.floor((seconds - whole) * 1e9 + 0.5))
end

-- ------------------------------------------------------------ pairing
-- Built on the first pass over the capture, read on every later one.
-- Per TCP conversation the requests queue in the order they went out, and
-- a module answers in that order: a reply answers the oldest request still
-- owed. A reply that echoes positions 5-12 answers the oldest owed request
-- with the same positions 5-12 instead; the older ones it passes over were
-- never answered. With no such request it is taken by order, and its echo
-- is flagged. A module whose replies carry "00000000" there echoes nothing:
-- its replies go by order alone.
local conversations = {}  -- conversation -> { queue = owed requests, oldest first, newest = last request }
local pdus = {}           -- "frame:ordinal" -> record of one frame
-- Frames within one packet are told apart by their ordinal; the counter
-- starts again with every packet (the postdissector below ends a packet,
-- so that a packet dissected twice in a row counts from 1 again).
local current_packet, ordinal, info_set = nil, 0, false

function camp.init()
  conversations, pdus = {}, {}
  current_packet, ordinal, info_set = nil, 0, false
end

local function enter_packet(pinfo)
  if pinfo.number ~= current_packet then
    current_packet, ordinal, info_set = pinfo.number, 0, false
  end
end

local function conversation_key(pinfo, is_request)
  local stream = tcp_stream()
  if stream then return "tcp" .. tostring(stream.value) end
  if is_request then
    return tostring(pinfo.src) .. ":" .. pinfo.src_port .. ">" .. tostring(pinfo.dst) .. ":" .. pinfo.dst_port
  end
  return tostring(pinfo.dst) .. ":" .. pinfo.dst_port .. ">" .. tostring(pinfo.src) .. ":" .. pinfo.src_port
end

local NO_ECHO = "00000000"

-- Positions 5-12 (memory type code and element) of a frame, nil when the
-- header is short.
local function echo_of(text)
  if #text < HEADER_LENGTH then return nil end
  return text:sub(6, 13):upper()
end

-- Why a reply does not fit the request it answers; an empty list when it
-- does. A protocol error and an echo-less module's "00" fit anything; an
-- error reply carries the code, not the words.
local function misfits(request, type, status, n)
  local reasons = {}
  if request.op == "0400" and type == "07" then
    reasons[#reasons + 1] = "write reply (07) to a read request"
  elseif request.op == "0601" and type == "05" then
    reasons[#reasons + 1] = "read reply (05) to a write request"
  end
  if request.op == "0400" and type ~= "07" and type ~= "FF" and status == "0" and n and request.count
     and n ~= request.count then
    reasons[#reasons + 1] = n .. (n == 1 and " word" or " words") .. " for a read of " .. request.count
  end
  return reasons
end

local function pair(pinfo, is_request, text)
  ordinal = ordinal + 1
  local key = pinfo.number .. ":" .. ordinal
  local record = pdus[key]
  if record or pinfo.visited then return record or {} end
  record = { frame = pinfo.number, ts = pinfo.abs_ts, echo = echo_of(text) }
  pdus[key] = record
  local name = conversation_key(pinfo, is_request)
  local conversation = conversations[name]
  if not conversation then
    conversation = { queue = {} }
    conversations[name] = conversation
  end
  local queue = conversation.queue
  if is_request then
    record.op = text:sub(2, 5):upper()
    if record.op == "0400" and #text >= 19 then record.count = hex_value(text:sub(16, 19)) end
    queue[#queue + 1] = record
    conversation.newest = record
    return record
  end
  if #queue == 0 then return record end
  local echoes = record.echo ~= nil and record.echo ~= NO_ECHO
  if echoes then
    for i, waiting in ipairs(queue) do
      if waiting.echo == record.echo then
        for _ = 1, i - 1 do table.remove(queue, 1).skipped_by = pinfo.number end
        break
      end
    end
  end
  local request = table.remove(queue, 1)
  request.reply_frame = pinfo.number
  record.request_frame = request.frame
  record.request_echo = request.echo
  record.request_op = request.op
  record.delta = record.ts - request.ts
  record.echo_mismatch = echoes and request.echo ~= record.echo
  if conversation.newest ~= request then record.newer_frame = conversation.newest.frame end
  record.misfits = misfits(request, text:sub(2, 3):upper(), text:sub(4, 4), hex_value(text:sub(14, 15)))
  return record
end

local camp_end = Proto("camp_end", "CAMP end of packet (bookkeeping, adds nothing)")
function camp_end.dissector()
  current_packet = nil
end
register_postdissector(camp_end)

-- The length of the frame at offset: a number of bytes, or nil and the
-- number of bytes still missing (DESEGMENT_ONE_MORE_SEGMENT when unknown).
local function frame_length(tvb, offset)
  local available = tvb:len() - offset
  if available < HEADER_LENGTH then
    -- A bracket before the header is complete ends the frame early.
    local head = tvb:raw(offset, available)
    local stop = head:find("[%[%]]", 2)
    if stop then return head:sub(stop, stop) == "]" and stop or stop - 1 end
    return nil, DESEGMENT_ONE_MORE_SEGMENT
  end
  local n = hex_value(tvb:raw(offset + 13, 2))
  local want = n and (20 + 4 * n) or LONGEST_FRAME
  local seen = tvb:raw(offset, math.min(available, want))
  local stop = seen:find("[%[%]]", 2)
  if stop and (stop < want or not n) then
    return seen:sub(stop, stop) == "]" and stop or stop - 1
  end
  if available >= want then return want end
  if not n then return available end  -- no length and no end: take what is there
  return nil, want - available
end

-- ------------------------------------------------------------ one frame

local function add_groups(tree, tvb, offset, first, last, words)
  for g = first, last do
    local at = offset + 15 + 4 * (g - 1)
    local text = tvb:raw(at, 4)
    local value = hex_value(text)
    if words and value then
      tree:add(f.word, tvb(at, 4), value):append_text(" (" .. value .. ")")
    else
      local item = tree:add(f.raw, tvb(at, 4), text)
      if not value then item:add_proto_expert_info(e.malformed, "Data group is not hexadecimal") end
    end
  end
end

local function address_items(tree, tvb, offset, text)
  local code = text:sub(6, 9)
  local byte = text:sub(6, 7)
  local kind = MEMORY_TYPES[byte:upper()]
  local address = hex_value(text:sub(8, 13))
  local code_item = tree:add(f.mem_code, tvb(offset + 5, 4), code)
  if kind then
    local item = tree:add(f.mem, tvb(offset + 5, 2), kind[1])
    if kind[2] ~= kind[1] then item:append_text(" (" .. kind[2] .. ")") end
    if address and address > 65535 then
      code_item:append_text(" (" .. kind[1] .. " above 65535)")
    end
  else
    code_item:add_proto_expert_info(e.malformed, "Unknown memory type byte " .. byte)
  end
  if address then
    tree:add(f.addr, tvb(offset + 7, 6), address):append_text(string.format(" (0x%06X)", address))
  else
    code_item:add_proto_expert_info(e.malformed, "Element address is not hexadecimal")
  end
  -- For the summary the PLC's own name (WX00005, V00100): the digit
  -- letters would run into the element's digits.
  return (kind and kind[2] or "?" .. byte) .. (address and string.format("%.5d", address) or "?")
end

local function add_words(tree, tvb, offset, n)
  local item = tree:add(tvb(offset + 15, 4 * n), "Data words: " .. n)
  add_groups(item, tvb, offset, 1, n, true)
end

-- The header fields and the data of a well-formed frame; returns the
-- summary for the Info column.
local function decode_request(tree, tvb, offset, text, n)
  local op = text:sub(2, 5)
  local known = op:upper()
  tree:add(f.op, tvb(offset + 1, 4), op):append_text(" (" .. (OPERATIONS[known] or "unknown operation") .. ")")
  if known == "0400" then
    local where = address_items(tree, tvb, offset, text)
    local n_item = tree:add(f.groups, tvb(offset + 13, 2), n)
    local count = n >= 1 and hex_value(text:sub(16, 19))
    if count then tree:add(f.count, tvb(offset + 15, 4), count) end
    if n ~= 1 then n_item:add_proto_expert_info(e.malformed, "A read request has one data group") end
    return "Read request " .. where .. " count " .. (count or "?")
  elseif known == "0601" then
    local where = address_items(tree, tvb, offset, text)
    tree:add(f.groups, tvb(offset + 13, 2), n)
    add_words(tree, tvb, offset, n)
    local summary = "Write request " .. where .. " words"
    for g = 1, math.min(n, 4) do summary = summary .. " " .. text:sub(12 + 4 * g, 15 + 4 * g) end
    return summary .. (n > 4 and " ..." or "")
  end
  tree:add(f.raw, tvb(offset + 5, 8), text:sub(6, 13)):set_text("Header (not decoded): " .. text:sub(6, 13))
  tree:add(f.groups, tvb(offset + 13, 2), n)
  add_groups(tree, tvb, offset, 1, n, false)
  return "Request, unknown operation " .. op
end

-- record: the reply's pairing (pair), which tells how to read the data
-- of a module that names neither the type nor the memory.
local function decode_reply(tree, tvb, offset, text, n, record)
  local type = text:sub(2, 3):upper()
  local status = text:sub(4, 4)
  local refused = status ~= "0"
  tree:add(f.status, tvb(offset + 3, 1), status):append_text(refused and " (refused)" or " (carried out)")
  -- A protocol error answers a frame that was not understood: its
  -- positions 5-12 need not name any memory. An echo-less module leaves
  -- them "00000000".
  local where = ""
  if text:sub(6, 13) == NO_ECHO then
    tree:add(f.no_echo, tvb(offset + 5, 8), true):set_text("Echo: none (00000000, the module echoes nothing)")
    where = " (no echo)"
  elseif type ~= "FF" then
    where = " " .. address_items(tree, tvb, offset, text)
  end
  tree:add(f.groups, tvb(offset + 13, 2), n)
  local what = TYPES[type] or (type == "00" and "reply" or ("reply of type " .. type))
  local title = what:sub(1, 1):upper() .. what:sub(2) .. where
  if refused then
    -- The code is the third data group, whatever the first two hold.
    if n < 3 then
      tree:add_proto_expert_info(e.error_reply, "Error reply without an error code (n = " .. n .. ")")
      return title .. " status " .. status .. ", no error code"
    end
    local code = text:sub(24, 27)
    tree:add(f.error, tvb(offset + 23, 4), code):add_proto_expert_info(e.error_reply, "Error reply, code " .. code)
    return title .. " status " .. status .. ", error " .. code
  end
  if type == "07" or (not TYPES[type] and record.request_op == "0601") then
    local written = n >= 1 and hex_value(text:sub(16, 19))
    if written then tree:add(f.count, tvb(offset + 15, 4), written):set_text("Words written: " .. written) end
    return title .. " status 0, " .. (written or "?") .. " written"
  end
  add_words(tree, tvb, offset, n)
  return title .. " status 0, " .. n .. (n == 1 and " word" or " words")
end

-- The checksum field after the data groups, against the sum computed here.
-- Returns whether they agree.
local function check_sum(tree, tvb, offset, text, n)
  local at = 15 + 4 * n
  local field = text:sub(at + 1, at + 4)
  local given = hex_value(field)
  local computed = checksum_of(text, n)
  local good = given == computed
  local item = tree:add(f.checksum, tvb(offset + at, 4), given or 0)
  if good then
    item:append_text(" [correct]")
  else
    item:append_text(string.format(" [incorrect, should be 0x%04x]", computed))
    item:add_proto_expert_info(e.bad_checksum,
      string.format("Checksum %s does not match the sum 0x%04X", field, computed))
  end
  item:add(f.checksum_calc, tvb(offset + at, 4), computed):set_generated()
  item:add(f.checksum_ok, tvb(offset + at, 4), good):set_generated()
  return good
end

local function dissect_frame(tvb, pinfo, root, offset, length, is_request)
  local text = tvb:raw(offset, length)
  local tree = root:add(camp, tvb(offset, length))
  tree:add(f.frame, tvb(offset, length), text)
  local n = length >= HEADER_LENGTH and hex_value(text:sub(14, 15))
  -- Pairing with the other half of the exchange, malformed frames included:
  -- the module answers those too.
  local record = pair(pinfo, is_request, text)
  local summary
  if length < 20 or not n or length ~= 20 + 4 * n then
    tree:add_proto_expert_info(e.malformed, length < 20 and ("Frame ends after " .. length .. " characters")
                                              or "Frame length " .. length .. " does not follow from n")
    summary = (is_request and "Malformed request " or "Malformed reply ") .. text
  else
    local type = text:sub(2, 3)
    local meaning = TYPES[type:upper()] or (type == "00" and not is_request and "none given" or "unknown")
    tree:add(f.type, tvb(offset + 1, 2), type):append_text(" (" .. meaning .. ")")
    if is_request then
      summary = decode_request(tree, tvb, offset, text, n)
    else
      summary = decode_reply(tree, tvb, offset, text, n, record)
    end
    if not check_sum(tree, tvb, offset, text, n) then summary = summary .. " [bad checksum]" end
    if text:sub(length, length) ~= "]" then
      tree:add_proto_expert_info(e.malformed, "Frame does not end with ]")
    end
  end

  if is_request then
    if record.reply_frame then tree:add(f.response_in, record.reply_frame):set_generated() end
    if record.skipped_by then
      tree:add(f.never_answered, true):set_generated():add_proto_expert_info(e.never_answered,
        "Never answered: the reply in frame " .. record.skipped_by .. " answers a later request")
    end
  elseif record.request_frame then
    tree:add(f.response_to, record.request_frame):set_generated()
    tree:add(f.time, to_nstime(record.delta)):set_generated()
    if record.echo_mismatch then
      tree:add(f.echo_mismatch, true):set_generated():add_proto_expert_info(e.echo_mismatch,
        "Echo " .. record.echo .. " differs from the request's " .. (record.request_echo or "header") ..
        " (frame " .. record.request_frame .. "), and no owed request carries it")
      summary = summary .. " [echo differs]"
    end
    if record.newer_frame then
      local newer = record.newer_frame == record.request_frame and "later in the same frame" or
                    "in frame " .. record.newer_frame
      tree:add(f.late_reply, true):set_generated():add_proto_expert_info(e.late_reply,
        "Late reply: a newer request (" .. newer .. ") went out before it came")
      summary = summary .. " [late]"
    end
    for _, reason in ipairs(record.misfits) do
      tree:add(f.mismatch, reason):set_generated():add_proto_expert_info(e.mismatch,
        "Does not fit the request in frame " .. record.request_frame .. ": " .. reason)
    end
    if #record.misfits > 0 then summary = summary .. " [does not fit]" end
    summary = summary .. " (request in " .. record.request_frame .. ")"
  else
    tree:add_proto_expert_info(e.unanswered)
  end
  tree:append_text(", " .. summary)
  return summary
end

-- ------------------------------------------------------------ the stream

-- Whether a frame on this packet goes from the driver to the module: by
-- the port where it is known, by the message type on other ports.
local function direction_is_request(tvb, offset, pinfo)
  local port = camp.prefs.port
  if pinfo.dst_port == port and pinfo.src_port ~= port then return true end
  if pinfo.src_port == port and pinfo.dst_port ~= port then return false end
  if tvb:len() - offset >= 3 then
    local type = tvb:raw(offset + 1, 2):upper()
    if type == "04" or type == "06" then return true end
    if type == "05" or type == "07" or type == "FF" then return false end
  end
  return pinfo.src_port > pinfo.dst_port  -- the client's port is the ephemeral one
end

function camp.dissector(tvb, pinfo, root)
  enter_packet(pinfo)
  local total = tvb:len()
  local offset = 0
  local summaries = {}
  while offset < total do
    local first = tvb:raw(offset, 1)
    if first ~= "[" then
      -- Bytes before the next "[" belong to no frame.
      local rest = tvb:raw(offset, total - offset)
      local next_frame = rest:find("[", 1, true)
      local size = next_frame and next_frame - 1 or #rest
      local tree = root:add(camp, tvb(offset, size))
      tree:add(f.junk, tvb(offset, size)):add_proto_expert_info(e.junk)
      tree:append_text(", " .. size .. " bytes outside a frame")
      summaries[#summaries + 1] = size .. " bytes outside a frame"
      offset = offset + size
    else
      local length, missing = frame_length(tvb, offset)
      if not length then
        pinfo.desegment_offset = offset
        pinfo.desegment_len = missing
        break
      end
      summaries[#summaries + 1] = dissect_frame(tvb, pinfo, root, offset, length,
                                                direction_is_request(tvb, offset, pinfo))
      offset = offset + length
    end
  end
  -- One Info text for every frame of the packet, over several calls when
  -- a reassembled frame and the rest of the segment come separately.
  if #summaries > 0 then
    pinfo.cols.protocol = "CAMP"
    if info_set then
      pinfo.cols.info:append("; " .. table.concat(summaries, "; "))
    else
      pinfo.cols.info = table.concat(summaries, "; ")
      info_set = true
    end
  end
  return total
end

-- Frames on other ports: a segment that starts with "[" and hexadecimal
-- digits up to n (as far as the segment goes, at least two of them). The
-- conversation then stays CAMP, so that its continuation segments decode too.
local function heuristic(tvb, pinfo, root)
  local available = tvb:len()
  if available < 3 or tvb:raw(0, 1) ~= "[" then return false end
  if not is_hex(tvb:raw(1, math.min(available, HEADER_LENGTH) - 1)) then return false end
  pinfo.conversation = camp
  camp.dissector(tvb, pinfo, root)
  return true
end
camp:register_heuristic("tcp", heuristic)

local registered_port = camp.prefs.port
DissectorTable.get("tcp.port"):add(registered_port, camp)

function camp.prefs_changed()
  if registered_port ~= camp.prefs.port then
    local ports = DissectorTable.get("tcp.port")
    ports:remove(registered_port, camp)
    registered_port = camp.prefs.port
    ports:add(registered_port, camp)
  end
end
