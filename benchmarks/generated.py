"""Look-alikes of the real bench-data documents, generated with a fixed seed.

Used only when the bench-data folder is missing: each generator builds a
document of the same shape as its real counterpart (the same kinds of
containers, keys and scalars, a similar number of nodes).
"""

from __future__ import annotations

import json
import random

SEED = 20261218


WORDS = [
    "alpha",
    "beta",
    "gamma",
    "delta",
    "east",
    "west",
    "north",
    "south",
    "blue",
    "red",
    "green",
    "core",
    "edge",
    "data",
    "api",
    "user",
    "item",
    "name",
    "type",
    "value",
]


def word(r: random.Random) -> str:
    return r.choice(WORDS)


def sentence(r: random.Random, n: int = 8) -> str:
    return " ".join(word(r) for _ in range(n))


def tweet(r: random.Random) -> dict:
    uid = r.randrange(10**9)
    return {
        "metadata": {"result_type": "recent", "iso_language_code": "ja"},
        "created_at": "Sun Aug 31 00:29:15 +0000 2014",
        "id": r.randrange(5 * 10**17, 6 * 10**17),
        "id_str": str(r.randrange(10**17)),
        "text": "@" + word(r) + " " + "検索" * r.randrange(2, 8) + sentence(r, 4),
        "source": '<a href="https://example.com" rel="nofollow">client</a>',
        "truncated": False,
        "in_reply_to_status_id": None,
        "user": {
            "id": uid,
            "id_str": str(uid),
            "name": sentence(r, 2),
            "screen_name": word(r) + str(uid % 997),
            "location": word(r),
            "description": sentence(r, 12),
            "url": None,
            "entities": {"description": {"urls": []}},
            "protected": False,
            "followers_count": r.randrange(10**4),
            "friends_count": r.randrange(10**4),
            "listed_count": r.randrange(100),
            "created_at": "Sun Mar 04 12:00:00 +0000 2012",
            "favourites_count": r.randrange(10**4),
            "utc_offset": None,
            "time_zone": None,
            "geo_enabled": r.random() < 0.5,
            "verified": False,
            "statuses_count": r.randrange(10**5),
            "lang": "ja",
            "contributors_enabled": False,
            "is_translator": False,
            "profile_background_color": "C0DEED",
            "profile_image_url": "http://example.com/" + word(r) + ".jpg",
            "profile_link_color": "0084B4",
            "profile_use_background_image": True,
            "default_profile": True,
            "following": False,
            "follow_request_sent": False,
            "notifications": False,
        },
        "geo": None,
        "coordinates": None,
        "place": None,
        "contributors": None,
        "retweet_count": r.randrange(100),
        "favorite_count": r.randrange(100),
        "entities": {
            "hashtags": [
                {"text": word(r), "indices": [r.randrange(100), r.randrange(100, 140)]} for _ in range(r.randrange(3))
            ],
            "symbols": [],
            "urls": [],
            "user_mentions": [
                {"screen_name": word(r), "name": word(r), "id": r.randrange(10**9), "indices": [0, r.randrange(5, 20)]}
                for _ in range(r.randrange(3))
            ],
        },
        "favorited": False,
        "retweeted": False,
        "lang": "ja",
    }


def twitter(r: random.Random) -> dict:
    return {
        "statuses": [tweet(r) for _ in range(100)],
        "search_metadata": {
            "completed_in": 0.087,
            "max_id": 505874924095815681,
            "count": 100,
            "query": "%E4%B8%80",
            "refresh_url": "?since_id=505874924095815681",
        },
    }


def citm_catalog(r: random.Random) -> dict:
    areas = {str(205705993 + i): sentence(r, 2) for i in range(17)}
    events = {
        str(138586341 + i): {
            "description": None,
            "id": 138586341 + i,
            "logo": None,
            "name": sentence(r, 3),
            "subTopicIds": [337184269, 337184283],
            "subjectCode": None,
            "subtitle": None,
            "topicIds": [324846099],
        }
        for i in range(184)
    }
    performances = [
        {
            "eventId": r.choice(list(events.values()))["id"],
            "id": 339887544 + i,
            "logo": None,
            "name": None,
            "prices": [
                {
                    "amount": r.randrange(10, 300) * 500,
                    "audienceSubCategoryId": 337100890,
                    "seatCategoryId": 338937295 + k,
                }
                for k in range(r.randrange(2, 8))
            ],
            "seatCategories": [
                {
                    "areas": [{"areaId": int(a), "blockIds": []} for a in r.sample(sorted(areas), 6)],
                    "seatCategoryId": 338937295 + k,
                }
                for k in range(r.randrange(2, 6))
            ],
            "seatMapImage": None,
            "start": 1372615200000 + i * 86400000,
            "venueCode": "PLEYEL_PLEYEL",
        }
        for i in range(243)
    ]
    return {
        "areaNames": areas,
        "audienceSubCategoryNames": {"337100890": "Abonné"},
        "blockNames": {},
        "events": events,
        "performances": performances,
        "seatCategoryNames": {str(338937295 + k): sentence(r, 2) for k in range(64)},
        "subTopicNames": {"337184262": "Musique amplifiée"},
        "subjectNames": {},
        "topicNames": {"107888604": "Activité"},
        "topicSubTopics": {"107888604": [337184283, 337184263]},
        "venueNames": {"PLEYEL_PLEYEL": "Salle Pleyel"},
    }


def canada(r: random.Random) -> dict:
    rings = []
    for _ in range(480):
        x, y = r.uniform(-141, -52), r.uniform(41, 83)
        ring = []
        for _ in range(r.choice([8, 16, 32, 64, 128, 256])):
            x += r.uniform(-0.01, 0.01)
            y += r.uniform(-0.01, 0.01)
            ring.append([round(x, 13), round(y, 13)])
        rings.append(ring)
    return {
        "type": "FeatureCollection",
        "features": [
            {"type": "Feature", "properties": {"name": "Canada"}, "geometry": {"type": "Polygon", "coordinates": rings}}
        ],
    }


def aws_endpoints(r: random.Random) -> dict:
    regions = [
        f"{a}-{b}-{n}" for a in ("us", "eu", "ap", "sa", "ca") for b in ("east", "west", "central") for n in (1, 2)
    ]
    services = {}
    for s in range(250):
        endpoints = {}
        for region in r.sample(regions, r.randrange(3, len(regions))):
            entry = {}
            if r.random() < 0.3:
                entry = {"credentialScope": {"region": region}, "hostname": f"svc{s}.{region}.amazonaws.com"}
            if r.random() < 0.1:
                entry["protocols"] = ["http", "https"]
            if r.random() < 0.2:
                entry["variants"] = [{"hostname": f"svc{s}-fips.{region}.amazonaws.com", "tags": ["fips"]}]
            endpoints[region] = entry
        services[f"{word(r)}{s}"] = {"endpoints": endpoints, **({"isRegionalized": True} if s % 3 else {})}
    return {
        "partitions": [
            {
                "defaults": {
                    "hostname": "{service}.{region}.{dnsSuffix}",
                    "protocols": ["https"],
                    "signatureVersions": ["v4"],
                },
                "dnsSuffix": "amazonaws.com",
                "partition": "aws",
                "partitionName": "AWS Standard",
                "regionRegex": "^(us|eu|ap|sa|ca)\\-\\w+\\-\\d+$",
                "regions": {region: {"description": sentence(r, 2)} for region in regions},
                "services": services,
            }
        ],
        "version": 3,
    }


def caniuse(r: random.Random, features: int = 554) -> dict:
    agents = {
        b: {
            "browser": b.title(),
            "type": "desktop",
            "prefix": "webkit",
            "version_list": [{"version": str(v), "release_date": 1262304000 + v * 86400 * 40} for v in range(1, 60)],
        }
        for b in ("ie", "edge", "firefox", "chrome", "safari", "opera", "ios_saf", "android")
    }
    data = {}
    for f in range(features):
        stats = {
            b: {str(v): r.choice(["y", "n", "a x #1", "p", "y #2"]) for v in range(1, r.randrange(40, 160) // 8 * 8)}
            for b in agents
        }
        data[f"{word(r)}-{word(r)}-{f}"] = {
            "title": sentence(r, 3),
            "description": sentence(r, 20),
            "spec": "https://example.com/" + word(r),
            "status": r.choice(["rec", "wd", "cr", "ls"]),
            "links": [{"url": "https://example.com", "title": word(r)}],
            "categories": [r.choice(["CSS", "JS API", "HTML5"])],
            "stats": stats,
            "notes": sentence(r, 10),
            "notes_by_num": {"1": sentence(r, 6)},
            "usage_perc_y": round(r.uniform(0, 99), 2),
            "usage_perc_a": round(r.uniform(0, 5), 2),
            "ucprefix": False,
            "parent": "",
            "keywords": word(r),
            "shown": True,
            "chrome_id": str(r.randrange(10**16)),
            "firefox_id": "",
            "webkit_id": "",
        }
    return {
        "eras": {f"e{i}": str(i) for i in range(-60, 4)},
        "agents": agents,
        "statuses": {"rec": "W3C Recommendation", "wd": "W3C Working Draft"},
        "cats": {"CSS": ["CSS", "CSS3"]},
        "updated": 1759000000,
        "data": data,
    }


def schema(r: random.Random, depth: int) -> dict:
    if depth <= 0 or r.random() < 0.3:
        return {
            "type": r.choice(["string", "integer", "boolean"]),
            "description": sentence(r, 6),
            **({"example": word(r)} if r.random() < 0.5 else {}),
        }
    if r.random() < 0.3:
        return {"type": "array", "items": schema(r, depth - 1)}
    props = {word(r) + "_" + str(i): schema(r, depth - 1) for i in range(r.randrange(2, 7))}
    return {
        "title": sentence(r, 2),
        "type": "object",
        "properties": props,
        "required": sorted(r.sample(sorted(props), min(2, len(props)))),
    }


def openapi(r: random.Random, paths: int = 678) -> dict:
    components = {f"{word(r)}-{i}": schema(r, 5) for i in range(400)}
    names = sorted(components)
    doc_paths = {}
    for p in range(paths):
        ops = {}
        for method in r.sample(["get", "post", "patch", "delete", "put"], r.randrange(1, 4)):
            ops[method] = {
                "summary": sentence(r, 4),
                "description": sentence(r, 25),
                "tags": [word(r)],
                "operationId": f"{word(r)}/{method}-{p}",
                "externalDocs": {
                    "description": "API method documentation",
                    "url": "https://docs.example.com/" + word(r),
                },
                "parameters": [{"$ref": f"#/components/parameters/{word(r)}"} for _ in range(r.randrange(1, 5))],
                "responses": {
                    "200": {
                        "description": "Response",
                        "content": {
                            "application/json": {
                                "schema": {"$ref": "#/components/schemas/" + r.choice(names)},
                                "examples": {"default": {"$ref": "#/components/examples/" + word(r)}},
                            }
                        },
                    }
                },
                "x-github": {"githubCloudOnly": False, "enabledForGitHubApps": True, "category": word(r)},
            }
        doc_paths[f"/repos/{{owner}}/{{repo}}/{word(r)}/{p}"] = ops
    return {
        "openapi": "3.0.3",
        "info": {
            "version": "1.1.4",
            "title": "GitHub v3 REST API",
            "license": {"name": "MIT", "url": "https://spdx.org/licenses/MIT"},
        },
        "paths": doc_paths,
        "components": {"schemas": components},
    }


def evolve(doc, r: random.Random, rate: float):
    """A later version of a data set: scattered value changes, some keys added
    and some removed, at about `rate` of the dicts."""
    out = json.loads(json.dumps(doc))
    stack = [out]
    while stack:
        x = stack.pop()
        if type(x) is dict:
            if x and r.random() < rate:
                k = r.choice(list(x))
                if type(x[k]) is str:
                    x[k] = x[k] + " (updated)"
                elif r.random() < 0.5:
                    del x[k]
                    continue
            if r.random() < rate:
                x["added_" + str(r.randrange(1000))] = word(r)
            stack.extend(x.values())
        elif type(x) is list:
            stack.extend(x)
    return out


GENERATORS = {
    "tweet": lambda r: tweet(r),
    "caniuse-feature": lambda r: caniuse(r, 1)["data"].popitem()[1],
    "twitter": twitter,
    "citm_catalog": citm_catalog,
    "canada": canada,
    "aws-endpoints": aws_endpoints,
    "caniuse-1800": lambda r: evolve(caniuse(random.Random(SEED)), r, 0.01),
    "caniuse-1812": lambda r: evolve(caniuse(random.Random(SEED)), r, 0.001),
    "caniuse-1813": lambda r: caniuse(random.Random(SEED)),
    "ghes-3.18": lambda r: evolve(openapi(random.Random(SEED)), r, 0.02),
    "ghes-3.19": lambda r: openapi(random.Random(SEED)),
}


def record(r: random.Random, i: int) -> dict:
    return {
        "id": i,
        "name": sentence(r, 2),
        "email": f"{word(r)}{i}@example.com",
        "active": r.random() < 0.7,
        "score": round(r.uniform(0, 100), 3),
        "tags": [word(r), word(r)],
        "owner": {"id": r.randrange(10**6), "team": word(r), "manager": None},
        "history": [{"t": 1700000000 + r.randrange(10**7), "value": round(r.uniform(-1, 1), 6)} for _ in range(3)],
    }


def _records(n: int, r: random.Random) -> dict:
    rows = [record(r, i) for i in range(n)]
    return {
        "meta": {"count": n, "generated": "2026-12-18", "source": "brevander benchmarks"},
        "records": rows[: n - n // 4],
        "index": {str(row["id"]): {"name": row["name"], "score": row["score"]} for row in rows[n - n // 4 :]},
    }


def records(size: int) -> dict:
    """A document of about `size` bytes of JSON: a list of records and an index
    of them by id, the shape of a typical API or configuration document."""
    per = len(json.dumps(_records(200, random.Random(SEED)))) / 200
    return _records(max(1, round(size / per)), random.Random(f"{SEED}-records-{size}"))


def labels(n: int) -> list:
    """A list of `n` distinct strings, the items a move reorders."""
    return [f"item-{i:06d}" for i in range(n)]
